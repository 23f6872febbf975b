#include "core/own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace skv {

UniqueFd OpenOwnFile(int directory, const char* name, int flags, mode_t mode) {
    UniqueFd fd(::openat(directory, name, O_CREAT | O_CLOEXEC | O_NOFOLLOW | flags, mode));
    if (!fd) return fd;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || (S_ISREG(st.st_mode) && st.st_uid != ::geteuid())) {
        errno = EPERM;
        return UniqueFd();
    }
    return fd;
}

std::string OpenProblem(int error) {
    if (error == ELOOP) return "it is a symbolic link";
    if (error == EPERM) return "it belongs to another user";
    return std::strerror(error);
}

}  // namespace skv
