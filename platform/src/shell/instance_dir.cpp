/*
 * Picks and prepares the one directory this user's instances share. The runtime directory is tried
 * first, then the temporary one. Either way the directory is created if missing, then opened and
 * checked through its descriptor.
 */
#include "shell/instance_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "shell/unique_fd.h"

namespace skv::shell {
namespace {

// lstat, so a symbolic link does not pass as the directory it points to.
bool IsOwnDirectory(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

std::optional<std::string> Resolve() {
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/' && IsOwnDirectory(xdg))
        if (auto dir = SecureDirectoryUnder(xdg, "skelvorin")) return dir;
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp && tmp[0] == '/') ? tmp : "/tmp";
    // The user id keeps users apart who share one temporary directory.
    return SecureDirectoryUnder(base, "skelvorin-" + std::to_string(::geteuid()));
}

}  // namespace

std::optional<std::string> SecureDirectoryUnder(const std::string& base, const std::string& leaf) {
    std::string path = base;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    path += "/" + leaf;
    // An existing entry is no failure yet; the checks below decide on it.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    // O_NOFOLLOW: a link planted in a shared temporary directory must not redirect us.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat st{};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
    if ((st.st_mode & 077) != 0 && ::fchmod(fd.Get(), 0700) != 0) return std::nullopt;
    return path;
}

std::optional<std::string> InstanceDirectory() {
    // A failure is kept as well: later calls do not try again.
    static const std::optional<std::string> dir = Resolve();
    return dir;
}

}  // namespace skv::shell
