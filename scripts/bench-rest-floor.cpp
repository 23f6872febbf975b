// What the monitor's wake-ups cost on this machine with no work in them: the reference row of
// scripts/bench-rest. A reader thread waits for a pseudo-terminal's bytes, reads them, waits out
// a 10 ms silence, and hands two messages to a second thread, waiting for each to be taken, as
// the monitor's reader thread does with its two packets a second; the second thread waits in
// poll on an eventfd as the monitor's UI thread does. A child process writes the bytes once a
// second. Runs for SECONDS; its own threads' run time is what bench-rest reads.
//
//   bench-rest-floor SECONDS
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

std::mutex g_lock;
std::condition_variable g_taken;
bool g_done = false;
int g_wake = -1;

void Ui() {
    for (;;) {
        pollfd p{g_wake, POLLIN, 0};
        poll(&p, 1, -1);
        std::uint64_t count;
        if (read(g_wake, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) continue;
        std::lock_guard lock(g_lock);
        g_done = true;
        g_taken.notify_all();
    }
}

void Reader(int line) {
    char bytes[256];
    for (;;) {
        pollfd p{line, POLLIN, 0};
        timespec total{2, 0};
        if (read(line, bytes, sizeof bytes) <= 0) ppoll(&p, 1, &total, nullptr);
        while (read(line, bytes, sizeof bytes) > 0) {
        }
        timespec interval{0, 10000000};
        ppoll(&p, 1, &interval, nullptr);
        for (int message = 0; message < 2; ++message) {
            std::unique_lock lock(g_lock);
            g_done = false;
            std::uint64_t one = 1;
            if (write(g_wake, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) break;
            g_taken.wait(lock, [] { return g_done; });
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SECONDS\n", argv[0]);
        return 2;
    }
    int seconds = std::atoi(argv[1]);
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 2;
    int line = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios t{};
    if (line < 0 || tcgetattr(line, &t) != 0) return 2;
    cfmakeraw(&t);
    tcsetattr(line, TCSANOW, &t);
    g_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (g_wake < 0) return 2;

    pid_t writer = fork();
    if (writer == 0) {
        // Two packets' worth of bytes a second, as the receiver sends them.
        const char second[93] = {};
        for (int n = 0; n < seconds; ++n) {
            if (write(master, second, sizeof second) < 0) _exit(1);
            sleep(1);
        }
        _exit(0);
    }
    std::thread(Ui).detach();
    std::thread(Reader, line).detach();
    int status = 0;
    waitpid(writer, &status, 0);
    return 0;
}
