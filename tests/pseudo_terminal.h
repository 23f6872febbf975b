// A pseudo-terminal standing in for the receiver: the test holds the receiver's side and the
// code under test opens the other one by its path.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <poll.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

class PseudoTerminal {
public:
    PseudoTerminal() {
        receiver_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (receiver_ < 0 || ::grantpt(receiver_) != 0 || ::unlockpt(receiver_) != 0) return;
        char name[128];
        if (::ptsname_r(receiver_, name, sizeof name) != 0) return;
        path_ = name;
        // Opened before the code under test takes the port exclusively, so the test can still
        // read the line's settings; it never reads or writes through it.
        observer_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    ~PseudoTerminal() {
        Hangup();
        if (observer_ >= 0) ::close(observer_);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool ok() const { return receiver_ >= 0 && observer_ >= 0; }
    const std::string& path() const { return path_; }
    // The port's side, for tcgetattr and poll only.
    int observer() const { return observer_; }

    // The receiver sends.
    bool Send(const void* data, std::size_t size) {
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            ssize_t n = ::write(receiver_, p, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            p += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    // True when something was written towards the receiver. Drains it.
    bool ReceiverGotBytes() {
        bool got = false;
        for (;;) {
            pollfd p{receiver_, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return got;
            char buffer[256];
            ssize_t n = ::read(receiver_, buffer, sizeof buffer);
            if (n <= 0) return got;  // EIO: nothing open on the port's side
            got = true;
        }
    }

    // The cable is pulled.
    void Hangup() {
        if (receiver_ >= 0) ::close(receiver_);
        receiver_ = -1;
    }

private:
    int receiver_ = -1;
    int observer_ = -1;
    std::string path_;
};

// Another program holding the device locked, until the object goes.
class HeldElsewhere {
public:
    explicit HeldElsewhere(const std::string& path) {
        int ready[2], release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        if (::pipe2(release, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls in the child.
            ::close(ready[0]);
            ::close(release[1]);
            int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            char ok = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? 1 : 0;
            (void)!::write(ready[1], &ok, 1);
            char c;
            (void)!::read(release[0], &c, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char ok = 0;
        held_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
        ::close(ready[0]);
    }
    ~HeldElsewhere() {
        if (release_ >= 0) ::close(release_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    HeldElsewhere(const HeldElsewhere&) = delete;
    HeldElsewhere& operator=(const HeldElsewhere&) = delete;
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

inline double CpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

inline void SleepMs(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}
