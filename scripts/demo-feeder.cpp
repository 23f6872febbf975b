// The demonstration's receiver: runs the monitor on a pseudo-terminal and plays it a recorded
// stream, or one made up here from the current time, then ends it with Ctrl+Q.
//
//   demo-feeder [--keep-input] [--history PAST] PROGRAM SECONDS [STREAM]
//   demo-feeder --hold LINK
//
// The monitor gets the environment of this process, with SKELVORIN_COM1 pointing at the
// pseudo-terminal. With --keep-input it keeps this process's standard input (a terminal, for
// the terminal display) and is ended with SIGTERM instead of Ctrl+Q. With --history the
// made-up receiver first sends the PAST seconds before now as fast as the monitor takes them,
// so that it holds that much history, then goes on one second a second. A monitor that ends
// before (Ctrl+Q or Ctrl+C in its terminal) ends the feeding. Exit status: the monitor's.
//
// With --hold it runs no monitor: it is a receiver that stays, holding the line's other end as
// a line bridge would, with LINK naming the line (the group dialout's, 0660), and sends one
// second a second until it is ended; what nobody reads meanwhile is dropped.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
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

// Waits until `when`, or less when the monitor ends first: true when it has ended. The process
// descriptor becomes readable as the monitor ends; without one, the wait is the whole time.
bool Ended(int monitor, std::chrono::steady_clock::time_point when) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{monitor, POLLIN, 0};
        int n = poll(monitor >= 0 ? &p : nullptr, monitor >= 0 ? 1 : 0, static_cast<int>(left));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

}  // namespace

// A receiver that stays for whichever monitors come and go.
int Hold(int master, const std::string& line, const char* link) {
    const group* dialout = getgrnam("dialout");
    if (!dialout || chown(line.c_str(), static_cast<uid_t>(-1), dialout->gr_gid) != 0 || chmod(line.c_str(), 0660) != 0) {
        std::perror("demo-feeder: the line for the group dialout");
        return 2;
    }
    unlink(link);
    if (symlink(line.c_str(), link) != 0) {
        std::perror("demo-feeder: link");
        return 2;
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    using namespace std::chrono;
    auto next = system_clock::now();
    for (int n = 0;; ++n) {
        long long now = duration_cast<seconds>(next.time_since_epoch()).count();
        Bytes second = wire::HealthySecond(now, n);
        // Nobody reading and the queue full: this second is lost, as on a line.
        if (write(master, second.data(), second.size()) < 0 && errno != EAGAIN) {
            std::perror("demo-feeder: write");
            return 1;
        }
        next += seconds(1);
        std::this_thread::sleep_until(next);
    }
}

int main(int argc, char** argv) {
    const bool hold = argc == 3 && std::strcmp(argv[1], "--hold") == 0;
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
        std::fprintf(stderr, "usage: %s [--keep-input] [--history PAST] PROGRAM SECONDS [STREAM] | --hold LINK\n", argv[0]);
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
    if (hold) {
        close(slave);
        return Hold(master, line, argv[2]);
    }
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
    const int monitor = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));

    using namespace std::chrono;
    bool ended = Ended(monitor, steady_clock::now() + milliseconds(500));
    if (!recorded.empty()) {
        // About 9600 baud: 96 bytes every 100 ms.
        for (std::size_t at = 0; !ended && at < recorded.size(); at += 96) {
            if (!wire::WriteAll(master, recorded.data() + at, std::min<std::size_t>(96, recorded.size() - at))) break;
            ended = Ended(monitor, steady_clock::now() + milliseconds(100));
        }
    } else {
        const long long first = duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch()).count();
        for (long long then = first - past; then < first; ++then) {
            Bytes second = wire::HealthySecond(then, static_cast<int>(then - first));
            if (!wire::WriteAll(master, second.data(), second.size())) break;
        }
        if (past > 0) std::fprintf(stderr, "demo-feeder: %lld seconds of history sent\n", past);
        const auto start = steady_clock::now();
        for (int n = 0; !ended && n < seconds; ++n) {
            Bytes second = wire::HealthySecond(first + n, n);
            if (!wire::WriteAll(master, second.data(), second.size())) break;
            ended = Ended(monitor, start + std::chrono::seconds(n + 1));
        }
    }
    if (!ended) ended = Ended(monitor, steady_clock::now() + milliseconds(500));
    // A monitor ended by its own keys needs no asking.
    const char quit[] = "ctrl+q\n";
    if (!ended && keepInput)
        kill(pid, SIGTERM);
    else if (!ended && write(keys[1], quit, sizeof quit - 1) < 0)
        std::perror("demo-feeder: keys");
    if (monitor >= 0) close(monitor);
    int status = 0;
    waitpid(pid, &status, 0);
    close(keys[1]);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
