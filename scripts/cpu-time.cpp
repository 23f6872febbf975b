// Nanoseconds a process has spent on a CPU, its threads that have ended included (the
// process's CPU clock), for scripts that measure a monitor whose threads come and go.
//
//   cpu-time PID
#include <sys/types.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: cpu-time PID\n");
        return 2;
    }
    const pid_t pid = static_cast<pid_t>(std::atol(argv[1]));
    clockid_t clock{};
    timespec now{};
    if (pid <= 0 || clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &now) != 0) {
        std::fprintf(stderr, "cpu-time: no process %s\n", argv[1]);
        return 1;
    }
    std::printf("%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    return 0;
}
