// The program's memory under many clients: with a month of its log read back, 64 clients that
// ask at once for the most each route gives (the month's history and table, the deviations of
// spans of their own, the whole screen) take it at most a fixed amount above where it was while
// they are answered, and leave it near there once they are.
#include <unistd.h>

#include <filesystem>
#include <latch>
#include <thread>

#include "harness/endpoint.h"
#include "json_arrays.h"
#include "metrics/history_csv.h"
#include "process_memory.h"

using namespace e2e;

namespace {

namespace fs = std::filesystem;

// Twice what the answers take (a few at a time, about 12 MB each), half what 48 days of the
// history at once would, let alone months of it.
constexpr long kMostWhileAnswered = 120 * 1024;  // kB
constexpr long kMostLeft = 24 * 1024;            // kB

// A month of day files up to today, a row a second, as the log writes them.
void WriteMonth(const std::string& dir) {
    fs::create_directories(dir);
    const long long today = static_cast<long long>(::time(nullptr)) / 86400;
    std::string text;
    for (long long day = today - 30; day <= today; ++day) {
        text.assign(skv::metrics::kCsvHeader);
        for (long long t = day * 86400; t < (day + 1) * 86400; ++t) {
            skv::metrics::Sample s;
            s.t = static_cast<std::uint32_t>(t);
            s.ppsNs = static_cast<float>(t % 997) / 50, s.mhzPpb = 0.004f, s.dacV = 2.0631f, s.tempC = 41.25f;
            s.flags = skv::metrics::Sample::kConnected | skv::metrics::Sample::kOscillator | skv::metrics::Sample::kAlarms;
            char row[skv::metrics::kCsvRowBytes];
            text.append(row, skv::metrics::FormatCsvRow(s, row));
        }
        int y = 0, m = 0, d = 0;
        wire::CivilFromDays(day, y, m, d);
        char name[32];
        std::snprintf(name, sizeof name, "/%04d-%02d-%02d.csv", y, m, d);
        std::ofstream(dir + name, std::ios::binary) << text;
    }
}

TEST(Memory, ManyClientsAskingForAMonthAtOnceLeaveItBounded) {
    if (proc::kSanitized) GTEST_SKIP() << "the sanitizers' allocator keeps what is freed";
    const std::string dir = MakeTempDir();
    ASSERT_FALSE(dir.empty());
    WriteMonth(dir + "/log");
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    // A limit on its address space, so that answers gone unbounded end the program, not the
    // machine's memory.
    Options options{rx.path(), {}, {"SKELVORIN_LOG=" + dir + "/log", "SKELVORIN_METRICS=127.0.0.1:0"}};
    options.launcher = {"/usr/bin/prlimit", "--as=" + std::to_string(3ll << 30)};
    Program program(options);
    ASSERT_TRUE(WaitShown(program)) << program.Stderr();
    const int port = MetricsPort(program);
    ASSERT_GT(port, 0);
    KeepAlive line(rx, Second(static_cast<long long>(::time(nullptr)), {.pps = 1.5f}));
    const std::string loaded = GetUntil(port, "/history.json?from=1000000000000000", [](const std::string& b) {
        return b.find("\"loading\":false") != std::string::npos;
    });
    ASSERT_NE(loaded.find("\"loading\":false"), std::string::npos) << loaded;
    const long long next = static_cast<long long>(json::ReadNumber(loaded, "next"));

    // What a page asks for once, so that what is kept from one answer to the next is there.
    const std::vector<std::string> each = {"/history.json", "/history.csv", "/adev.json?from_time=", "/screen.png",
                                           "/screen.json?from=0"};
    for (std::string path : each) {
        if (path.back() == '=') path += std::to_string(next - 86400);
        const auto reply = http::Get(port, path);
        ASSERT_TRUE(reply && reply->status == 200) << path;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long before = proc::StatusKilobytes(program.pid(), "VmRSS");
    ASSERT_GT(before, 0);
    ASSERT_TRUE(proc::ResetPeak(program.pid()));

    // Connected first, then all asking at once.
    http::AllowSockets(256);
    constexpr int kClients = 64;
    std::vector<int> status(kClients);
    std::latch connected(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] {
            // Mostly the history, the largest answers; the deviations of spans of their own; the screen.
            std::string path = i % 16 < 12 ? each[static_cast<std::size_t>(i) % 2] : i % 16 < 15 ? each[2] : each[3 + i / 16 % 2];
            if (path.back() == '=') path += std::to_string(next - 31 * 86400 + i * 3600);
            const std::string accept = i % 2 ? "Accept-Encoding: gzip\r\n" : "";
            const std::string ask = "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + accept + "Connection: close\r\n\r\n";
            const int fd = http::Connect(port, http::ClientAddress(i, true));
            connected.arrive_and_wait();
            std::string raw;
            if (fd >= 0 && ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(ask.size())) {
                const auto reply = http::ReadReply(fd, raw, std::chrono::seconds(60));
                status[static_cast<std::size_t>(i)] = reply ? reply->status : 0;
            }
            if (fd >= 0) ::close(fd);
        });
    for (auto& c : clients) c.join();
    const long peak = proc::StatusKilobytes(program.pid(), "VmHWM");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long after = proc::StatusKilobytes(program.pid(), "VmRSS");

    int answered = 0;
    for (int s : status) {
        EXPECT_TRUE(s == 200 || s == 503) << s;
        answered += s == 200;
    }
    EXPECT_GT(answered, 0);
    EXPECT_LT(peak - before, kMostWhileAnswered) << "kB above " << before << " kB while they were answered";
    EXPECT_LT(after - before, kMostLeft) << "kB above " << before << " kB once they were";
    program.Input("ctrl+q");
    EXPECT_EQ(program.WaitExit(), 0);
    if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}

}  // namespace
