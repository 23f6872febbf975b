/*
 * Loops over write, moving on by what each call accepted.
 */
#include "core/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace skv {

std::size_t WriteAll(int fd, const char* data, std::size_t size) {
    std::size_t written = 0;
    while (written < size) {
        ssize_t n = ::write(fd, data + written, size - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) {
            // A return of 0 sets no errno, and callers report errno after a short count.
            errno = EIO;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    return written;
}

}  // namespace skv
