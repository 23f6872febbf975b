#include "instance/instance_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/settings.h"
#include "core/unique_fd.h"

namespace skv::shell {
namespace {

bool IsOwnDirectory(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

std::optional<std::string> UserDirectory() {
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/' && IsOwnDirectory(xdg))
        if (auto dir = SecureDirectoryUnder(xdg, "skelvorin")) return dir;
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp && tmp[0] == '/') ? tmp : "/tmp";
    return SecureDirectoryUnder(base, "skelvorin-" + std::to_string(::geteuid()));
}

// Monitors meet per receiver: the same device by any of its names (a by-id link, a relative
// path) meets the same directory; another device does not.
std::optional<std::string> Resolve() {
    auto user = UserDirectory();
    if (!user) return std::nullopt;
    const std::string& device = settings::PortDevice(1);
    char resolved[PATH_MAX];
    std::string key = InstanceKey(::realpath(device.c_str(), resolved) ? std::string(resolved) : device);
    return SecureDirectoryUnder(*user, key);
}

// Socket paths are short (108 bytes with the process id's file): long names are hashed.
constexpr std::size_t kMaxKey = 48;

}  // namespace

std::optional<std::string> SecureDirectoryUnder(const std::string& base, const std::string& leaf) {
    std::string path = base;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    path += "/" + leaf;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    // O_NOFOLLOW: a link planted in a shared temporary directory must not redirect us.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat st{};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
    if ((st.st_mode & 077) != 0 && ::fchmod(fd.Get(), 0700) != 0) return std::nullopt;
    return path;
}

std::string InstanceKey(const std::string& devicePath) {
    std::string key;
    std::size_t start = devicePath.starts_with('/') ? 1 : 0;
    for (std::size_t i = start; i < devicePath.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(devicePath[i]);
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
        if (c == '/') {
            key += '-';
        } else if (plain && !(c == '.' && key.empty())) {
            key += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            key += escaped;
        }
    }
    if (key.size() <= kMaxKey && !key.empty()) return key;
    // '~' is always escaped above, so a hashed key never equals a spelled-out one.
    std::uint64_t hash = 14695981039346656037ull;
    for (char c : devicePath) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char hashed[20];
    std::snprintf(hashed, sizeof hashed, "~%016llx", static_cast<unsigned long long>(hash));
    return hashed;
}

std::optional<std::string> InstanceDirectory() {
    static const std::optional<std::string> dir = Resolve();
    return dir;
}

}  // namespace skv::shell
