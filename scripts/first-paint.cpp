// How long the monitor takes from its start to its first paint: starts PROGRAM headless on a
// pseudo-terminal that stays silent, with the trace on standard error through a pipe, and takes
// the time from just before the fork to the moment the PAINTS-th paint line (default 1) comes
// through the pipe. Repeats RUNS times and prints each run's milliseconds on one line.
//
//   first-paint PROGRAM RUNS [PAINTS]
//
// The monitor gets this process's environment, with SKELVORIN_COM1, SKELVORIN_DISPLAY and
// SKELVORIN_TRACE set here; it is ended with SIGTERM once it has painted.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

double Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Milliseconds to the `paints`-th paint, or a negative number when it did not come within 10 s.
double OneRun(const char* program, int paints) {
    int trace[2];
    if (pipe2(trace, O_CLOEXEC) != 0) return -1;
    double start = Now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(trace[1], STDERR_FILENO);
        int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        execl(program, program, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(trace[1]);
    double painted = -1;
    std::string seen;
    std::size_t looked = 0;
    int seenPaints = 0;
    char chunk[4096];
    pollfd p{trace[0], POLLIN, 0};
    while (pid > 0 && poll(&p, 1, 10000) == 1) {
        ssize_t n = read(trace[0], chunk, sizeof chunk);
        if (n <= 0) break;
        seen.append(chunk, static_cast<std::size_t>(n));
        for (std::size_t end; (end = seen.find('\n', looked)) != std::string::npos; looked = end + 1)
            if (seen.compare(looked, 13, "{\"ev\":\"paint\"") == 0) ++seenPaints;
        if (seenPaints >= paints) {
            painted = Now() - start;
            break;
        }
    }
    if (pid > 0) {
        kill(pid, SIGTERM);
        // Drain, so that the monitor never blocks on a full pipe while it ends.
        while (read(trace[0], chunk, sizeof chunk) > 0) {
        }
        waitpid(pid, nullptr, 0);
    }
    close(trace[0]);
    return painted;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s PROGRAM RUNS [PAINTS]\n", argv[0]);
        return 2;
    }
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("first-paint: pseudo-terminal");
        return 2;
    }
    setenv("SKELVORIN_COM1", ptsname(master), 1);
    setenv("SKELVORIN_DISPLAY", "none", 1);
    setenv("SKELVORIN_TRACE", "-", 1);
    int runs = std::atoi(argv[2]);
    int paints = argc == 4 ? std::max(1, std::atoi(argv[3])) : 1;
    for (int i = 0; i < runs; ++i) {
        double ms = OneRun(argv[1], paints);
        if (ms < 0) {
            std::fprintf(stderr, "first-paint: no paint %d within 10 s\n", paints);
            return 1;
        }
        std::printf("%.2f\n", ms);
    }
    return 0;
}
