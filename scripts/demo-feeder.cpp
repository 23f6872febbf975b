// The demonstration's receiver: runs the monitor on a pseudo-terminal and plays it a recorded
// stream, or one made up here from the current time, then ends it with Ctrl+Q.
//
//   demo-feeder [--keep-input] [--history PAST] PROGRAM SECONDS [STREAM]
//
// The monitor gets the environment of this process, with SKELVORIN_COM1 pointing at the
// pseudo-terminal. With --keep-input it keeps this process's standard input (a terminal, for
// the terminal display) and is ended with SIGTERM instead of Ctrl+Q. With --history the
// made-up receiver first sends the PAST seconds before now as fast as the monitor takes them,
// so that it holds that much history, then goes on one second a second. Exit status: the
// monitor's.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "wire_encoding.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using wire::AppendFrame;
using wire::PutBig;
using wire::PutFloat;

// One second of a healthy receiver: the time in UTC, then the oscillator locked.
Bytes Second(long long unixSeconds, int n) {
    const int utcOffset = 18;
    long long gps = unixSeconds - wire::kGpsEpochUnixSeconds + utcOffset;
    long long week = gps / 604800, tow = gps % 604800;
    long long day = unixSeconds / 86400, sod = unixSeconds % 86400;
    // Civil date of the day, for the receiver's own date fields.
    int y = 0, m = 0, d = 0;
    wire::CivilFromDays(day, y, m, d);

    Bytes primary(18, 0);
    primary[0] = 0x8F;
    primary[1] = 0xAB;
    PutBig(primary, 2, static_cast<std::uint64_t>(tow), 4);
    PutBig(primary, 6, static_cast<std::uint64_t>(week % 1024), 2);
    PutBig(primary, 8, utcOffset, 2);
    primary[10] = 0x01;  // UTC
    primary[11] = static_cast<std::uint8_t>(sod % 60);
    primary[12] = static_cast<std::uint8_t>(sod / 60 % 60);
    primary[13] = static_cast<std::uint8_t>(sod / 3600);
    primary[14] = static_cast<std::uint8_t>(d);
    primary[15] = static_cast<std::uint8_t>(m);
    PutBig(primary, 16, static_cast<std::uint64_t>(y), 2);

    Bytes supplemental(69, 0);
    supplemental[0] = 0x8F;
    supplemental[1] = 0xAC;
    supplemental[3] = 0;   // normal discipline
    supplemental[13] = 0;  // doing fixes
    supplemental[14] = 0;  // phase locking
    PutFloat(supplemental, 17, static_cast<float>(3.0 * std::sin(n * 0.7)));
    PutFloat(supplemental, 21, static_cast<float>(0.02 * std::cos(n * 0.3)));
    PutFloat(supplemental, 29, 2.0631f + 0.0001f * static_cast<float>(n % 7));
    PutFloat(supplemental, 33, 41.2f + 0.1f * static_cast<float>(n % 3));

    Bytes wire;
    AppendFrame(wire, primary);
    AppendFrame(wire, supplemental);
    return wire;
}

bool WriteAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool keepInput = false;
    long long past = 0;
    for (;;) {
        if (argc > 1 && std::strcmp(argv[1], "--keep-input") == 0) {
            keepInput = true;
            --argc;
            ++argv;
        } else if (argc > 2 && std::strcmp(argv[1], "--history") == 0) {
            past = std::atoll(argv[2]);
            argc -= 2;
            argv += 2;
        } else {
            break;
        }
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s [--keep-input] [--history PAST] PROGRAM SECONDS [STREAM]\n", argv[0]);
        return 2;
    }
    const char* program = argv[1];
    int seconds = std::atoi(argv[2]);
    Bytes recorded;
    if (argc > 3) {
        std::ifstream in(argv[3], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "demo-feeder: cannot read %s\n", argv[3]);
            return 2;
        }
        recorded.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("demo-feeder: pseudo-terminal");
        return 2;
    }
    std::string line = ptsname(master);
    // Raw before the monitor opens it, so that nothing is cooked or echoed in between.
    int slave = open(line.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    if (slave < 0 || tcgetattr(slave, &t) != 0) {
        std::perror("demo-feeder: line");
        return 2;
    }
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    setenv("SKELVORIN_COM1", line.c_str(), 1);

    int keys[2];
    if (pipe(keys) != 0) return 2;
    pid_t pid = fork();
    if (pid == 0) {
        if (!keepInput) dup2(keys[0], 0);
        close(keys[0]);
        close(keys[1]);
        close(master);
        close(slave);
        execl(program, program, static_cast<char*>(nullptr));
        std::perror("demo-feeder: exec");
        _exit(127);
    }
    close(keys[0]);
    if (!keepInput) std::fprintf(stderr, "demo-feeder: receiver on %s\n", line.c_str());

    using namespace std::chrono;
    std::this_thread::sleep_for(milliseconds(500));
    if (!recorded.empty()) {
        // About 9600 baud: 96 bytes every 100 ms.
        for (std::size_t at = 0; at < recorded.size(); at += 96) {
            if (!WriteAll(master, recorded.data() + at, std::min<std::size_t>(96, recorded.size() - at))) break;
            std::this_thread::sleep_for(milliseconds(100));
        }
    } else {
        auto next = system_clock::now();
        const long long now = duration_cast<std::chrono::seconds>(next.time_since_epoch()).count();
        for (long long t = now - past; t < now; ++t) {
            Bytes wire = Second(t, static_cast<int>(t - now));
            if (!WriteAll(master, wire.data(), wire.size())) break;
        }
        if (past > 0) std::fprintf(stderr, "demo-feeder: %lld seconds of history sent\n", past);
        for (int n = 0; n < seconds; ++n) {
            long long now = duration_cast<std::chrono::seconds>(next.time_since_epoch()).count();
            Bytes wire = Second(now, n);
            if (!WriteAll(master, wire.data(), wire.size())) break;
            next += std::chrono::seconds(1);
            std::this_thread::sleep_until(next);
        }
    }
    std::this_thread::sleep_for(milliseconds(500));
    const char quit[] = "ctrl+q\n";
    if (keepInput)
        kill(pid, SIGTERM);
    else if (write(keys[1], quit, sizeof quit - 1) < 0)
        std::perror("demo-feeder: keys");
    int status = 0;
    waitpid(pid, &status, 0);
    close(keys[1]);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
