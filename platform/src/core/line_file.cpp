#include "core/line_file.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/log.h"

namespace skv {

void LineFile::Attach(int fd, bool torn) {
    fd_ = fd;
    torn_ = torn;
}

bool LineFile::Write(std::string_view line) {
    if (fd_ < 0) return false;
    char newline = '\n';
    iovec pieces[2] = {{&newline, 1}, {const_cast<char*>(line.data()), line.size()}};
    iovec* next = torn_ ? pieces : pieces + 1;
    int count = torn_ ? 2 : 1;
    std::size_t left = (torn_ ? 1 : 0) + line.size();
    bool wroteAny = false;
    // One writev for the whole line; only a short one (a disk filling up) takes another.
    while (left > 0) {
        ssize_t n = ::writev(fd_, next, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            // Whatever reached the file ends inside a line now; before, it ended as it did.
            if (wroteAny) torn_ = true;
            Fail(errno);
            return false;
        }
        wroteAny = true;
        left -= static_cast<std::size_t>(n);
        for (auto done = static_cast<std::size_t>(n); done > 0 && count > 0;) {
            std::size_t step = done < next->iov_len ? done : next->iov_len;
            next->iov_base = static_cast<char*>(next->iov_base) + step;
            next->iov_len -= step;
            done -= step;
            if (next->iov_len == 0) {
                ++next;
                --count;
            }
        }
        // The line end that mends a torn line went out: the file ends where a line may start.
        if (torn_ && pieces[0].iov_len == 0) torn_ = false;
    }
    torn_ = false;
    if (failing_) {
        failing_ = false;
        log::Line(log::Priority::Notice, "skelvorin: " + what_ + " is written again");
    }
    return true;
}

void LineFile::Fail(int error) { Fail(std::string(std::strerror(error))); }

void LineFile::Fail(const std::string& why) {
    if (failing_) return;
    failing_ = true;
    log::Line(log::Priority::Warning, "skelvorin: cannot write " + what_ + ": " + why + "; " + meanwhile_);
}

bool LineFile::EndsTorn(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return false;
    char last = 0;
    return ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n';
}

}  // namespace skv
