// The demonstration's receiver: runs the monitor on a pseudo-terminal and plays it a recorded
// stream, or one made up here from the current time, then ends it with Ctrl+Q.
//
//   demo-feeder [--keep-input] PROGRAM SECONDS [STREAM]
//   demo-feeder --hold LINK
//
// The monitor gets the environment of this process, with SKELVORIN_COM1 pointing at the
// pseudo-terminal. With --keep-input it keeps this process's standard input (a terminal, for
// the terminal display) and is ended with SIGTERM instead of Ctrl+Q. Exit status: the monitor's.
//
// With --hold it runs no monitor: it is a receiver that stays, holding the line's other end as
// a line bridge would, with LINK naming the line (the group dialout's, 0660), and sends one
// second a second until it is ended; what nobody reads meanwhile is dropped.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <signal.h>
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
    bool keepInput = argc > 1 && std::strcmp(argv[1], "--keep-input") == 0;
    if (keepInput) {
        --argc;
        ++argv;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s [--keep-input] PROGRAM SECONDS [STREAM] | --hold LINK\n", argv[0]);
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

    using namespace std::chrono;
    std::this_thread::sleep_for(milliseconds(500));
    if (!recorded.empty()) {
        // About 9600 baud: 96 bytes every 100 ms.
        for (std::size_t at = 0; at < recorded.size(); at += 96) {
            if (!wire::WriteAll(master, recorded.data() + at, std::min<std::size_t>(96, recorded.size() - at))) break;
            std::this_thread::sleep_for(milliseconds(100));
        }
    } else {
        auto next = system_clock::now();
        for (int n = 0; n < seconds; ++n) {
            long long now = duration_cast<std::chrono::seconds>(next.time_since_epoch()).count();
            Bytes second = wire::HealthySecond(now, n);
            if (!wire::WriteAll(master, second.data(), second.size())) break;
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
