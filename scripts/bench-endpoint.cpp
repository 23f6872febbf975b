// The endpoint under its clients, for scripts/bench-endpoint: runs the monitor headless on a
// pseudo-terminal with its endpoint on a loopback port, fills a day of history at full speed,
// keeps the receiver sending a second a second, and measures
//
//   keepalive  /metrics on one kept-alive connection, one request after another, REQUESTS of
//              them or for SECONDS, whichever ends first
//   during     /metrics on a kept-alive connection while another client fetches a day's
//              /history.json over and over
//   crowd      100 loopback addresses x 8 connections that trickle a request that never ends,
//              all in one /24 and then each in a /24 of its own, and a scraper on another
//              address (answered once before) that connects anew every 200 ms; `held` is how
//              many sockets the monitor has open meanwhile
//
// One line a measurement on standard output. The keep-alive one is made plain and asking for
// gzip (as Prometheus asks), and, with --peer NAME=PORT, also against that server on
// 127.0.0.1:PORT (the script's node-exporter).
//
//   bench-endpoint-probe PROGRAM SCRATCH [--peer NAME=PORT]... [--requests N] [--seconds S]
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "wire_encoding.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr long long kFirstSecond = 1'800'000'000;  // 2027-01-15T08:00:00Z
constexpr int kDay = 86'400;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Spread {
    double p50 = 0, p99 = 0, max = 0;
};

Spread Of(std::vector<double> ms) {
    Spread s;
    if (ms.empty()) return s;
    std::sort(ms.begin(), ms.end());
    s.p50 = ms[ms.size() / 2];
    s.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    s.max = ms.back();
    return s;
}

// The value of a series in an exposition, or -1.
double Series(const std::string& body, const std::string& name) {
    std::size_t at = body.find("\n" + name + " ");
    return at == std::string::npos ? -1 : std::strtod(body.c_str() + at + name.size() + 2, nullptr);
}

// /metrics on one kept-alive connection, `count` times or for `seconds`, whichever ends first:
// each answer's time.
std::vector<double> KeptAlive(int port, int count, int seconds, bool gzip) {
    std::vector<double> ms;
    int fd = http::Connect(port);
    if (fd < 0) return ms;
    const std::string get = std::string("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n") +
                            (gzip ? "Accept-Encoding: gzip\r\n" : "") + "\r\n";
    std::string raw;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    for (int i = 0; i < count && Clock::now() < end; ++i) {
        const auto start = Clock::now();
        if (send(fd, get.data(), get.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(get.size())) break;
        auto reply = http::ReadReply(fd, raw);
        if (!reply || reply->status != 200) break;
        ms.push_back(Ms(Clock::now() - start));
    }
    close(fd);
    return ms;
}

void ReportKeptAlive(const std::string& who, int port, int count, int seconds) {
    for (bool gzip : {false, true}) {
        KeptAlive(port, 200, 1, gzip);  // warm
        const auto start = Clock::now();
        std::vector<double> ms = KeptAlive(port, count, seconds, gzip);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        Spread s = Of(ms);
        std::printf("keepalive %-22s %-5s requests=%zu p50_ms=%.3f p99_ms=%.3f max_ms=%.3f per_s=%.0f\n", who.c_str(),
                    gzip ? "gzip" : "plain", ms.size(), s.p50, s.p99, s.max, static_cast<double>(ms.size()) / seconds);
    }
}

void ReportDuring(int port, int seconds) {
    std::atomic<bool> stop{false};
    std::atomic<int> histories{0};
    std::atomic<long long> bytes{0};
    std::thread big([&] {
        int fd = http::Connect(port, 3);
        const std::string get = "GET /history.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        std::string raw;
        while (!stop && fd >= 0) {
            if (send(fd, get.data(), get.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(get.size())) break;
            auto reply = http::ReadReply(fd, raw);
            if (!reply) break;
            bytes = static_cast<long long>(reply->body.size());
            ++histories;
        }
        if (fd >= 0) close(fd);
    });
    std::vector<double> ms;
    int fd = http::Connect(port, 4);
    const std::string get = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::string raw;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (fd >= 0 && Clock::now() < end) {
        const auto start = Clock::now();
        if (send(fd, get.data(), get.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(get.size())) break;
        auto reply = http::ReadReply(fd, raw);
        if (!reply) break;
        ms.push_back(Ms(Clock::now() - start));
        std::this_thread::sleep_for(2ms);
    }
    if (fd >= 0) close(fd);
    stop = true;
    big.join();
    Spread s = Of(ms);
    std::printf("during    history=%d_x_%lld_bytes scrapes=%zu p50_ms=%.3f p99_ms=%.3f max_ms=%.3f\n", histories.load(),
                bytes.load(), ms.size(), s.p50, s.p99, s.max);
}

// 8 connections from each of 100 addresses (127.0.0.10 to .109, or 127.0.N.10 for N from 0 to
// 99), each sending a byte a second of a request that never ends and connecting again when shut.
class Crowd {
public:
    Crowd(int port, bool spread) : port_(port), spread_(spread), thread_([this] { Run(); }) {}
    ~Crowd() {
        stop_ = true;
        thread_.join();
    }

private:
    void Run() {
        struct Slot {
            int fd = -1;
            int from = 0;
            std::size_t sent = 0;
            Clock::time_point next{};
        };
        std::vector<Slot> slots(800);
        for (std::size_t i = 0; i < slots.size(); ++i) {
            const int n = static_cast<int>(i % 100);
            slots[i].from = spread_ ? (n << 8 | 10) : 10 + n;
        }
        const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(4000, 'a');
        while (!stop_) {
            const auto now = Clock::now();
            for (Slot& s : slots) {
                if (now >= s.next) {
                    s.next = now + 1s;
                    if (s.fd >= 0) {
                        char junk[64];
                        const char b = request[s.sent++ % request.size()];
                        if (recv(s.fd, junk, sizeof junk, MSG_DONTWAIT) == 0 ||
                            (send(s.fd, &b, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN)) {
                            close(s.fd);
                            s.fd = -1;
                        }
                    }
                    if (s.fd < 0) {
                        s.fd = http::Connect(port_, s.from, true);
                        s.sent = 0;
                    }
                }
            }
            std::this_thread::sleep_for(20ms);
        }
        for (Slot& s : slots)
            if (s.fd >= 0) close(s.fd);
    }
    int port_;
    bool spread_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Sockets the process has open.
int Sockets(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    int count = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            char target[64];
            const ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
            count += n > 7 && std::strncmp(target, "socket:", 7) == 0;
        }
        closedir(d);
    }
    return count;
}

// The process's resident memory.
long ResidentKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

void ReportCrowd(int port, pid_t monitor, bool spread, int seconds) {
    rlimit r{};
    getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = std::max<rlim_t>(r.rlim_cur, std::min<rlim_t>(r.rlim_max, 2048));
    setrlimit(RLIMIT_NOFILE, &r);
    const std::string get = "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    http::Exchange(port, get, 10s, 2);  // the scraper has been answered before
    const int before = Sockets(monitor);
    Crowd crowd(port, spread);
    std::this_thread::sleep_for(3s);
    int tried = 0, answered = 0, within = 0, held = 0;
    long resident = 0;
    std::vector<double> ms;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        const auto start = Clock::now();
        auto reply = http::Exchange(port, get, 10s, 2);
        const double took = Ms(Clock::now() - start);
        ++tried;
        if (reply && reply->status == 200) {
            ++answered;
            within += took < 1000;
            ms.push_back(took);
        }
        held = std::max(held, Sockets(monitor) - before);
        resident = std::max(resident, ResidentKiB(monitor));
        std::this_thread::sleep_for(200ms);
    }
    Spread s = Of(ms);
    std::printf("crowd     %-9s slow=800 held=%d scrapes=%d answered=%d within_1s=%d p50_ms=%.3f max_ms=%.3f "
                "resident_mib=%.1f\n",
                spread ? "100x/24" : "one/24", held, tried, answered, within, s.p50, s.max, static_cast<double>(resident) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PROGRAM SCRATCH [--peer PORT] [--requests N] [--seconds S]\n", argv[0]);
        return 2;
    }
    const std::string program = argv[1], scratch = argv[2];
    std::vector<std::pair<std::string, int>> peers;
    int requests = 20000, seconds = 12;
    for (int i = 3; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--peer") == 0) {
            const std::string peer = argv[i + 1];
            const std::size_t eq = peer.find('=');
            if (eq != std::string::npos) peers.emplace_back(peer.substr(0, eq), std::atoi(peer.c_str() + eq + 1));
        }
        if (std::strcmp(argv[i], "--requests") == 0) requests = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
    }
    signal(SIGPIPE, SIG_IGN);

    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 2;
    const std::string line = ptsname(master);
    int slave = open(line.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    if (slave < 0 || tcgetattr(slave, &t) != 0) return 2;
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    const std::string trace = scratch + "/trace.jsonl";
    int keys[2];
    if (pipe(keys) != 0) return 2;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(keys[0], 0);
        const int err = open((scratch + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (err >= 0) dup2(err, 2);
        close(keys[1]);
        close(master);
        close(slave);
        setenv("SKELVORIN_COM1", line.c_str(), 1);
        setenv("SKELVORIN_DISPLAY", "none", 1);
        setenv("SKELVORIN_CLOCK", "virtual", 1);
        setenv("SKELVORIN_METRICS", "127.0.0.1:0", 1);
        setenv("SKELVORIN_TRACE", trace.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", scratch.c_str(), 1);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(keys[0]);

    // The bound port, from the trace's listen event.
    int port = 0;
    for (int i = 0; i < 200 && port == 0; ++i) {
        std::this_thread::sleep_for(50ms);
        std::ifstream in(trace);
        for (std::string l; std::getline(in, l);)
            if (l.find("\"op\":\"listen\"") != std::string::npos) port = std::atoi(l.c_str() + l.find("\"port\":") + 7);
    }
    if (port == 0) {
        std::fprintf(stderr, "bench-endpoint: the monitor did not listen\n");
        kill(pid, SIGTERM);
        return 1;
    }

    // A day at full speed, then a second a second so that the receiver stays in contact.
    const auto fillStart = Clock::now();
    wire::Bytes day;
    for (int n = 0; n < kDay; ++n) {
        wire::Bytes s = wire::HealthySecond(kFirstSecond + n, n);
        day.insert(day.end(), s.begin(), s.end());
    }
    wire::WriteAll(master, day.data(), day.size());
    while (Clock::now() - fillStart < 300s) {
        auto reply = http::Get(port);
        if (reply && Series(reply->body, "skelvorin_packets_total{kind=\"supplemental\"}") >= kDay) break;
        std::this_thread::sleep_for(200ms);
    }
    std::printf("filled    seconds=%d in_s=%.1f resident_mib=%.1f\n", kDay,
                std::chrono::duration<double>(Clock::now() - fillStart).count(), static_cast<double>(ResidentKiB(pid)) / 1024);
    std::atomic<bool> stop{false};
    std::thread receiver([&] {
        for (int n = kDay; !stop; ++n) {
            wire::Bytes s = wire::HealthySecond(kFirstSecond + n, n);
            wire::WriteAll(master, s.data(), s.size());
            for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(100ms);
        }
    });

    ReportKeptAlive("skelvorin", port, requests, seconds);
    for (const auto& [name, peerPort] : peers) ReportKeptAlive(name, peerPort, requests, seconds);
    ReportDuring(port, seconds);
    ReportCrowd(port, pid, false, seconds);
    ReportCrowd(port, pid, true, seconds);

    stop = true;
    receiver.join();
    const char quit[] = "ctrl+q\n";
    if (write(keys[1], quit, sizeof quit - 1) < 0) kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return 0;
}
