// The receiver's log in the running program: every second in its day's file, still there after
// SIGKILL, read back by the next start behind the live packets, old days removed, and a disk
// that fills up told once while the monitor runs on.
#include <unistd.h>

#include <filesystem>
#include <set>

#include "harness/endpoint.h"
#include "json_arrays.h"

using namespace e2e;

namespace {

namespace fs = std::filesystem;

// Whole days from 1970 of the host's date now, as the program's clock starts.
long long Today() { return static_cast<long long>(::time(nullptr)) / 86400; }

std::string DayFile(const std::string& dir, long long day) {
    int y = 0, m = 0, d = 0;
    wire::CivilFromDays(day, y, m, d);
    char name[32];
    std::snprintf(name, sizeof name, "/%04d-%02d-%02d.csv", y, m, d);
    return dir + name;
}

std::string Utc(long long t) {
    int y = 0, m = 0, d = 0;
    wire::CivilFromDays(t / 86400, y, m, d);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02lld:%02lld:%02lldZ", y, m, d, t % 86400 / 3600, t % 3600 / 60, t % 60);
    return text;
}

SupplementalFields Values(long long t) {
    return {.mode = 0, .critical = 0, .minor = static_cast<std::uint16_t>(t % 7), .pps = static_cast<float>(t % 100) / 8,
            .frequency = 0.001f, .dac = 1.5f, .temperature = 40.25f};
}

// UTC with no offset, so that the receiver's date is the day of `t` even in the first seconds
// after midnight.
std::vector<std::uint8_t> Seconds(long long from, long long to) {
    std::vector<std::uint8_t> bytes;
    for (long long t = from; t <= to; ++t) {
        int y = 0, m = 0, d = 0;
        wire::CivilFromDays(t / 86400, y, m, d);
        const int s = static_cast<int>(t % 86400);
        bytes = bytes + Primary({y, m, d, s / 3600, s / 60 % 60, s % 60, true, -1, -1, -1, 0}) + Supplemental(Values(t));
    }
    return bytes;
}

// The rows of a day's file after its header; empty while it has none.
std::vector<std::string> Rows(const std::string& path) {
    std::vector<std::string> lines = Lines(ReadFile(path));
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
}

bool Eventually(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + kPatience;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        usleep(20'000);
    }
    return true;
}

// The seconds /history.json holds from `from` on, once the reload is over: a day an answer,
// paged on from `next` as a client does.
std::vector<long long> HeldSeconds(int port, long long from) {
    std::vector<long long> seconds;
    for (bool more = true; more;) {
        const std::string body = GetUntil(port, "/history.json?from=" + std::to_string(from),
                                          [](const std::string& b) { return b.find("\"loading\":false") != std::string::npos; });
        json::Arrays arrays = json::ReadArrays(body);
        for (const std::string& t : arrays["t"]) {
            char* end = nullptr;
            const long long v = std::strtoll(t.c_str(), &end, 10);
            if (t.empty() || *end) ADD_FAILURE() << "not a second: \"" << t << "\" in " << body.substr(0, 300);
            seconds.push_back(v);
        }
        more = body.find("\"more\":true") != std::string::npos;
        from = static_cast<long long>(json::ReadNumber(body, "next"));
    }
    return seconds;
}

class Log : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeTempDir();
        ASSERT_FALSE(dir_.empty());
        log_ = dir_ + "/log";
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(dir_);
    }
    std::unique_ptr<Program> Start(Receiver& rx, std::vector<std::string> launcher = {}) {
        Options options{rx.path(), {}, {"SKELVORIN_LOG=" + log_, "SKELVORIN_METRICS=127.0.0.1:0"}};
        options.launcher = std::move(launcher);
        auto program = std::make_unique<Program>(options);
        if (!WaitShown(*program)) ADD_FAILURE() << program->Stderr();
        return program;
    }
    std::string dir_, log_;
};

// Two minutes of packets, SIGKILL, a new start on the same directory: the history goes on where
// it was, and the files hold one row a second.
TEST_F(Log, AfterSigkillTheNextStartGoesOnWhereItWas) {
    const long long t0 = Today() * 86400 + 3600;
    {
        Receiver rx;
        ASSERT_TRUE(rx.ok());
        auto first = Start(rx);
        ASSERT_TRUE(rx.Send(Seconds(t0, t0 + 119)));
        // Each row is in the kernel's hands as soon as it is made: nothing waits for an exit.
        ASSERT_TRUE(Eventually([&] { return Rows(DayFile(log_, t0 / 86400)).size() == 120; }))
            << Rows(DayFile(log_, t0 / 86400)).size();
        first->Signal(SIGKILL);
        first->WaitExit();
    }
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    auto second = Start(rx);
    const int port = MetricsPort(*second);
    ASSERT_GT(port, 0);
    ASSERT_TRUE(rx.Send(Seconds(t0 + 150, t0 + 179)));
    std::vector<long long> want;
    for (long long t = t0; t <= t0 + 119; ++t) want.push_back(t);
    for (long long t = t0 + 150; t <= t0 + 179; ++t) want.push_back(t);
    std::vector<long long> held;
    ASSERT_TRUE(Eventually([&] { return (held = HeldSeconds(port, t0)).size() >= want.size(); })) << held.size();
    EXPECT_EQ(held, want);

    ASSERT_TRUE(Eventually([&] { return Rows(DayFile(log_, t0 / 86400)).size() == want.size(); }));
    const std::vector<std::string> lines = Lines(ReadFile(DayFile(log_, t0 / 86400)));
    EXPECT_EQ(lines[0], "utc,pps_ns,mhz_ppb,dac_v,temp_c,mode,gps_status,critical_alarms,minor_alarms");
    for (std::size_t i = 0; i < want.size(); ++i) {
        const long long t = want[i];
        char values[96];
        std::snprintf(values, sizeof values, ",%g,0.001,1.5,40.25,0,0,0,%lld", static_cast<double>(t % 100) / 8, t % 7);
        EXPECT_EQ(lines[i + 1], Utc(t) + values);
    }
    second->Input("ctrl+q");
    EXPECT_EQ(second->WaitExit(), 0);
    ExpectNoSanitizerReport(*second);
}

// At start the old days go and the kept ones come back, after the first paint and while live
// packets already arrive.
TEST_F(Log, TheKeptDaysComeBackAfterTheFirstPaintAndTheOldOnesGo) {
    const long long today = Today();
    fs::create_directories(log_);
    for (long long day = today - 40; day <= today; ++day) {
        if (day > today - 40 && day < today - 30) continue;
        std::ofstream(DayFile(log_, day)) << "utc,pps_ns,mhz_ppb,dac_v,temp_c,mode,gps_status,critical_alarms,minor_alarms\n"
                                          << Utc(day * 86400 + 60) << ",1,2,3,4,0,0,0,0\n"
                                          << Utc(day * 86400 + 61) << ",,,,,,,,\n";
    }
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    auto program = Start(rx);
    const int port = MetricsPort(*program);
    ASSERT_GT(port, 0);
    const long long live = today * 86400 + 7200;
    ASSERT_TRUE(rx.Send(Seconds(live, live + 2)));

    std::vector<long long> held;
    ASSERT_TRUE(Eventually([&] { return (held = HeldSeconds(port, 0)).size() >= 31 * 2 + 3; })) << held.size();
    std::vector<long long> want;
    for (long long day = today - 30; day <= today; ++day) want.insert(want.end(), {day * 86400 + 60, day * 86400 + 61});
    want.insert(want.end(), {live, live + 1, live + 2});
    EXPECT_EQ(held, want);
    EXPECT_FALSE(fs::exists(DayFile(log_, today - 40)));
    EXPECT_TRUE(fs::exists(DayFile(log_, today - 30)));

    // The first paint came before the reload was over: it never waited for the disk.
    EXPECT_TRUE(program->WaitForEvent([](const Event& e) { return e.Is("log"); }));
    long long paint = -1, reloaded = -1;
    const auto& events = program->events();
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (paint < 0 && events[i].Is("paint")) paint = static_cast<long long>(i);
        if (events[i].Is("log") && events[i].Str("text").find("rows of 31 days of the receiver's log") != std::string::npos)
            reloaded = static_cast<long long>(i);
    }
    EXPECT_GE(paint, 0);
    EXPECT_GT(reloaded, paint) << program->TraceText();
    program->Input("ctrl+q");
    EXPECT_EQ(program->WaitExit(), 0);
    const std::string err = program->Stderr();
    EXPECT_NE(err.find("removed " + DayFile("", today - 40).substr(1) + " from the receiver's log (31 days kept)"),
              std::string::npos) << err;
}

// A disk that fills up (a file size limit): one line, the screen and the history go on, and the
// rows come again with the next day's file, with one line more.
TEST_F(Log, AFullDiskIsToldOnceAndTheMonitorRunsOn) {
    const long long midnight = (Today() + 1) * 86400;
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    auto program = Start(rx, {"/usr/bin/prlimit", "--fsize=20000"});
    const int port = MetricsPort(*program);
    ASSERT_GT(port, 0);
    ASSERT_TRUE(rx.Send(Seconds(midnight - 400, midnight + 4)));
    ASSERT_TRUE(Eventually([&] { return Rows(DayFile(log_, midnight / 86400)).size() == 5; }))
        << program->Stderr();
    std::vector<long long> held;
    ASSERT_TRUE(Eventually([&] { return (held = HeldSeconds(port, midnight - 400)).size() == 405; })) << held.size();
    EXPECT_LE(fs::file_size(DayFile(log_, midnight / 86400 - 1)), 20000u);
    EXPECT_GT(Rows(DayFile(log_, midnight / 86400 - 1)).size(), 100u);

    std::vector<std::string> told;
    for (const std::string& line : Lines(program->Stderr()))
        if (line.find("the receiver's log in " + log_) != std::string::npos) told.push_back(line);
    ASSERT_EQ(told.size(), 2u) << program->Stderr();
    EXPECT_NE(told[0].find("cannot write the receiver's log in " + log_ + ": File too large; the monitor runs on"),
              std::string::npos) << told[0];
    EXPECT_EQ(told[1], "skelvorin: the receiver's log in " + log_ + " is written again");
    program->Input("ctrl+q");
    EXPECT_EQ(program->WaitExit(), 0);
}

}  // namespace
