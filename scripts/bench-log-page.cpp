// What a web page's requests and many clients at once leave in a monitor that holds a month:
// scripts/bench-log runs it against the monitor it started.
//
//   bench-log-page PORT PID [CLIENTS]
//
// Asks, as a browser does (gzip): the last 24 h of /history.json, /adev.json over the month and
// the whole /screen.json, and prints the monitor's resident memory after each; then CLIENTS
// clients (default 64) from as many loopback addresses each ask at once for the month's
// /history.json, /history.csv or the deviations of a span of their own, and it prints the peak
// while they were answered and what is resident once they are. Exit status 1 when an answer
// did not come.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "process_memory.h"

namespace {

std::optional<http::Reply> Ask(int port, const std::string& path, int from = 1) {
    return http::Exchange(port,
                          "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip\r\nConnection: close\r\n\r\n",
                          std::chrono::seconds(60), from);
}

void Resident(int pid, const char* after) {
    // What the answer's threads freed is given back by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long rss = proc::StatusKilobytes(pid, "VmRSS");
    std::printf("after %s: resident %ld kB (%.1f MB)\n", after, rss, rss * 1024 / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PORT PID [CLIENTS]\n", argv[0]);
        return 2;
    }
    const int port = std::atoi(argv[1]), pid = std::atoi(argv[2]);
    const int clients = argc > 3 ? std::atoi(argv[3]) : 64;
    http::AllowSockets(clients + 16);
    int failed = 0;

    // The page's first requests: where the history ends, the last day of it, the statistics of
    // what the monitor holds, and the screen.
    const auto end = Ask(port, "/history.json?from=1000000000000000");
    const long long next = end ? std::atoll(end->body.c_str() + end->body.find("\"next\":") + 7) : 0;
    if (!end || next <= 0) {
        std::fprintf(stderr, "bench-log-page: no history\n");
        return 1;
    }
    Resident(pid, "the reload");
    const struct {
        std::string path;
        const char* name;
    } page[] = {
        {"/history.json?from=" + std::to_string(next - 86400), "the last 24 h of /history.json"},
        {"/adev.json", "/adev.json over the month"},
        {"/screen.json?from=0", "/screen.json with the whole screen"},
    };
    for (const auto& p : page) {
        const auto start = std::chrono::steady_clock::now();
        const auto reply = Ask(port, p.path);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!reply || reply->status != 200) ++failed;
        std::printf("%s: status %d, %zu bytes in %.0f ms\n", p.name, reply ? reply->status : 0, reply ? reply->body.size() : 0, ms);
        Resident(pid, p.name);
    }

    // Many at once, each from an address of its own (the endpoint holds 8 from one), asking for
    // the most it can.
    proc::ResetPeak(pid);
    std::vector<std::thread> asking;
    std::vector<int> status(static_cast<std::size_t>(clients));
    for (int i = 0; i < clients; ++i) {
        asking.emplace_back([&, i] {
            std::string path = i % 3 == 0 ? "/history.json" : i % 3 == 1 ? "/history.csv" : "/adev.json?from_time=";
            if (i % 3 == 2) path += std::to_string(next - 31 * 86400 + i * 600);
            const auto reply = Ask(port, path, http::ClientAddress(i, true));
            status[static_cast<std::size_t>(i)] = reply ? reply->status : 0;
        });
    }
    for (auto& t : asking) t.join();
    int ok = 0, busy = 0;
    for (int s : status) {
        ok += s == 200;
        busy += s == 503;
    }
    failed += clients - ok - busy;
    const long peak = proc::StatusKilobytes(pid, "VmHWM");
    std::printf("%d clients at once: %d answered, %d told to come back (503); peak %ld kB (%.1f MB)\n", clients, ok, busy, peak,
                peak * 1024 / 1e6);
    Resident(pid, "them");
    return failed ? 1 : 0;
}
