#include "core/own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace skv {
namespace {

const char* Kind(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISBLK(mode)) return "a block device";
    return "something else";
}

// What the opened file is: empty when it may be written.
std::string Untrusted(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return st.st_uid == ::geteuid() ? std::string() : "it belongs to another user";
    if (S_ISCHR(st.st_mode)) return {};
    return std::string("it is ") + Kind(st.st_mode) + ", not a regular file";
}

// The open's refusal in the operator's words. A FIFO without a reader and a socket refuse a
// non-blocking open alike, and the kernel's protection of FIFOs in sticky directories says only
// "permission denied": the name's own type (read for the words only) says more.
std::string WhyNotOpened(int directory, const char* name, int error) {
    if (error == ELOOP) return "it is a symbolic link";
    struct stat st {};
    if (::fstatat(directory, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode))
        return std::string("it is ") + Kind(st.st_mode) + ", not a regular file";
    return std::strerror(error);
}

}  // namespace

UniqueFd OpenOwnFile(int directory, const char* name, int flags, std::string& why, mode_t mode) {
    why.clear();
    UniqueFd fd(::openat(directory, name, O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | flags, mode));
    if (!fd) {
        why = WhyNotOpened(directory, name, errno);
        return fd;
    }
    struct stat st {};
    why = ::fstat(fd.Get(), &st) != 0 ? std::strerror(errno) : Untrusted(st);
    // Blocking again: a character device must not lose lines to EAGAIN.
    const int status = why.empty() ? ::fcntl(fd.Get(), F_GETFL) : -1;
    if (why.empty() && (status < 0 || ::fcntl(fd.Get(), F_SETFL, status & ~O_NONBLOCK) != 0)) why = std::strerror(errno);
    if (!why.empty()) return UniqueFd();
    return fd;
}

}  // namespace skv
