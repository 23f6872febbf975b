// The receive stamps' lateness, for scripts/bench-arrival: runs the monitor on a pseudo-terminal
// with the time daemon's feed on a shared-memory unit of its own, plays it a receiver (a primary
// and a supplemental timing packet every INTERVAL seconds, a byte every 1.04 ms as at 9600
// baud), and compares each sample's receive time with the moment the packet's first byte was
// written. One line of results on standard output:
//
//   samples=N median_ms=... p95_ms=... p99_ms=... max_ms=... reader=fifo:10|other
//   reader_minflt=N reader_majflt=N process_minflt=N process_majflt=N feeder=fifo:20|other
//
//   bench-arrival-probe SAMPLES INTERVAL COMMAND...
//
// COMMAND is the monitor, perhaps behind setpriv or prlimit. The faults are counted over the
// measured packets only, after a warm-up; the reader's are those of its real-time thread.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "shm_unit.h"
#include "wire_encoding.h"

extern char** environ;

namespace {

using wire::Bytes;

constexpr double kByteTime = 10.0 / 9600;
constexpr int kWarmUp = 5;

double Now() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void SleepUntil(double when) {
    timespec t{static_cast<time_t>(when), static_cast<long>((when - std::floor(when)) * 1e9)};
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

// The primary timing packet for a UTC second (GPS time, as receivers send it) and a status
// that vouches for it: fixes, no alarm.
Bytes Burst(long long unixSecond) {
    const int utcOffset = 18;
    long long gps = unixSecond - wire::kGpsEpochUnixSeconds + utcOffset;
    long long sod = gps % wire::kSecondsPerDay;
    Bytes primary(18, 0);
    primary[0] = 0x8F;
    primary[1] = 0xAB;
    wire::PutBig(primary, 2, static_cast<std::uint64_t>(gps % 604800), 4);
    wire::PutBig(primary, 6, static_cast<std::uint64_t>(gps / 604800), 2);
    wire::PutBig(primary, 8, utcOffset, 2);
    primary[11] = static_cast<std::uint8_t>(sod % 60);
    primary[12] = static_cast<std::uint8_t>(sod / 60 % 60);
    primary[13] = static_cast<std::uint8_t>(sod / 3600);
    Bytes status(69, 0);
    status[0] = 0x8F;
    status[1] = 0xAC;
    Bytes line;
    wire::AppendFrame(line, primary);
    wire::AppendFrame(line, status);
    return line;
}

struct Sample {
    long long clockSeconds;
    double receive;
};

// The segment's sample by its count protocol, when a whole new one is there.
bool ReadSample(const unsigned char* b, int* lastCount, Sample* s) {
    auto load = [&](std::size_t at, auto* out) {
        std::memcpy(out, b + at, sizeof *out);
        std::atomic_thread_fence(std::memory_order_acquire);
    };
    int before = 0, after = 0, valid = 0;
    long long clockSeconds = 0, receiveSeconds = 0;
    unsigned receiveNanoseconds = 0;
    load(4, &before);
    if (before == *lastCount) return false;
    load(48, &valid);
    load(8, &clockSeconds);
    load(24, &receiveSeconds);
    load(56, &receiveNanoseconds);
    load(4, &after);
    if (before != after || !valid || (before & 1)) return false;
    *lastCount = after;
    s->clockSeconds = clockSeconds;
    s->receive = static_cast<double>(receiveSeconds) + receiveNanoseconds / 1e9;
    return true;
}

struct Faults {
    long long reader = -1, readerMajor = -1, process = 0, processMajor = 0;
    std::string readerPolicy = "other";
};

// Fields of /proc/.../stat after the name: index 0 is field 3 (state).
std::vector<std::string> StatFields(const std::string& path) {
    std::ifstream in(path);
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> f;
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return f;
    std::size_t at = close + 2;
    while (at < stat.size()) {
        std::size_t end = stat.find(' ', at);
        if (end == std::string::npos) end = stat.size();
        f.push_back(stat.substr(at, end - at));
        at = end + 1;
    }
    return f;
}

Faults ReadFaults(pid_t pid) {
    Faults faults;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d) return faults;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::vector<std::string> f = StatFields(dir + "/" + e->d_name + "/stat");
        if (f.size() < 39) continue;
        long long minor = std::atoll(f[10 - 3].c_str()), major = std::atoll(f[12 - 3].c_str());
        faults.process += minor;
        faults.processMajor += major;
        if (std::atoi(f[41 - 3].c_str()) == 1) {
            faults.reader = minor;
            faults.readerMajor = major;
            faults.readerPolicy = "fifo:" + f[40 - 3];
        }
    }
    closedir(d);
    return faults;
}

double Percentile(const std::vector<double>& sorted, double p) {
    // Nearest rank.
    std::size_t rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
    return sorted[std::min(sorted.size(), std::max<std::size_t>(rank, 1)) - 1];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s SAMPLES INTERVAL COMMAND...\n", argv[0]);
        return 2;
    }
    const int samples = std::atoi(argv[1]);
    const double interval = std::atof(argv[2]);
    if (samples < 1 || interval < 0.2) {
        std::fprintf(stderr, "bench-arrival-probe: SAMPLES at least 1, INTERVAL at least 0.2 s\n");
        return 2;
    }

    // The feeder itself runs real-time where it may (not passed on to the monitor it starts),
    // so the moment it notes is the moment it writes, however busy the host.
    sched_param param{};
    param.sched_priority = 20;
    bool feederRealTime = sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;

    ShmUnit unit(0600);
    if (!unit.ok()) {
        std::fprintf(stderr, "bench-arrival-probe: no shared-memory unit free\n");
        return 1;
    }
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("bench-arrival-probe: pseudo-terminal");
        return 1;
    }
    std::string line = ptsname(master);
    int slave = open(line.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (slave < 0 || tcgetattr(slave, &t) != 0) {
        std::perror("bench-arrival-probe: line");
        return 1;
    }
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    char runtime[] = "/tmp/skv-bench-XXXXXX";
    if (!mkdtemp(runtime)) return 1;

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string s = *e;
        if (s.rfind("SKELVORIN_", 0) == 0 || s.rfind("XDG_RUNTIME_DIR=", 0) == 0 || s.rfind("DISPLAY=", 0) == 0) continue;
        env.push_back(s);
    }
    // The script's --record: the monitor records the line meanwhile.
    if (const char* recording = std::getenv("BENCH_ARRIVAL_RECORD")) env.push_back(std::string("SKELVORIN_RECORD=") + recording);
    env.push_back("SKELVORIN_COM1=" + line);
    env.push_back("SKELVORIN_REFCLOCK=shm:" + std::to_string(unit.unit()));
    env.push_back("SKELVORIN_CLOCK=virtual");
    env.push_back("SKELVORIN_DISPLAY=none");
    env.push_back(std::string("XDG_RUNTIME_DIR=") + runtime);
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);

    // What the monitor says goes to a file, shown only when it ends badly.
    const std::string said = std::string(runtime) + "/stderr";
    int err = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int keys[2];
    if (err < 0 || pipe2(keys, O_CLOEXEC) != 0) return 1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(keys[0], 0);
        dup2(err, 2);
        execvpe(argv[3], argv + 3, envp.data());
        std::perror("bench-arrival-probe: exec");
        _exit(127);
    }
    close(keys[0]);
    usleep(500000);

    std::vector<double> late;
    Faults start;
    int lastCount = 0;
    double next = std::ceil(Now()) + 1;
    long long second = static_cast<long long>(next);
    for (int n = 0; n < kWarmUp + samples;) {
        SleepUntil(next);
        Bytes burst = Burst(second);
        double written = 0;
        for (std::size_t i = 0; i < burst.size(); ++i) {
            SleepUntil(next + kByteTime * static_cast<double>(i));
            if (i == 0) written = Now();
            if (write(master, &burst[i], 1) != 1) {
                std::fprintf(stderr, "bench-arrival-probe: the line is gone\n");
                return 1;
            }
        }
        // The sample is written while the status is still coming in; wait a little more.
        Sample s{};
        bool got = false;
        for (int wait = 0; wait < 100 && !got; ++wait) {
            got = ReadSample(unit.bytes(), &lastCount, &s) && s.clockSeconds == second;
            if (!got) usleep(2000);
        }
        if (got) {
            if (n == kWarmUp) start = ReadFaults(pid);
            if (n >= kWarmUp) late.push_back((s.receive - written) * 1e3);
            ++n;
        } else if (n > 0) {
            std::fprintf(stderr, "bench-arrival-probe: no sample for second %lld\n", second);
        }
        ++second;
        next += interval;
        // A loaded host may have made us miss our moment: go on from now.
        if (next < Now()) next = std::ceil(Now() / interval) * interval;
    }
    Faults end = ReadFaults(pid);
    const char quit[] = "ctrl+q\n";
    if (write(keys[1], quit, sizeof quit - 1) < 0) kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(err);
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok) {
        std::ifstream in(said);
        std::fprintf(stderr, "bench-arrival-probe: the monitor ended with status %d:\n%s", status,
                     std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()).c_str());
    }
    unlink(said.c_str());
    rmdir(runtime);
    if (late.empty()) return 1;

    std::sort(late.begin(), late.end());
    std::printf("samples=%zu median_ms=%.3f p95_ms=%.3f p99_ms=%.3f max_ms=%.3f reader=%s", late.size(),
                Percentile(late, 0.5), Percentile(late, 0.95), Percentile(late, 0.99), late.back(),
                end.readerPolicy.c_str());
    if (end.reader >= 0 && start.reader >= 0)
        std::printf(" reader_minflt=%lld reader_majflt=%lld", end.reader - start.reader, end.readerMajor - start.readerMajor);
    else
        std::printf(" reader_minflt=- reader_majflt=-");
    std::printf(" process_minflt=%lld process_majflt=%lld feeder=%s\n", end.process - start.process,
                end.processMajor - start.processMajor, feederRealTime ? "fifo:20" : "other");
    return ok ? 0 : 1;
}
