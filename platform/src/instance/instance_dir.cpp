#include "instance/instance_dir.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/hooks.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/unique_fd.h"

namespace skv::shell {
namespace {

struct User {
    std::string dir;
    bool shared = false;
};

std::optional<User> UserDirectory() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg) {
        struct stat st{};
        const char* why = nullptr;
        if (xdg[0] != '/')
            why = "not an absolute path";
        else if (::lstat(xdg, &st) != 0)
            why = errno == ENOENT ? "no such directory" : std::strerror(errno);
        else if (!S_ISDIR(st.st_mode))
            why = "not a directory";
        else if (st.st_uid != ::geteuid())
            why = "not a directory of this user's";
        if (!why) {
            // The service's runtime directory lets the status group in: into the levels below
            // too, never further. Any other stays the user's alone.
            const bool shared = (st.st_mode & 0050) == 0050 && st.st_gid == StatusGroup();
            if (auto dir = SecureDirectoryUnder(xdg, "skelvorin", shared ? 0750 : 0700)) return User{*dir, shared};
            why = "its skelvorin directory cannot be used";
        }
        log::Linef(log::Priority::Warning, "skelvorin: XDG_RUNTIME_DIR %s: %s; monitors meet in the temporary directory",
                   log::Shown(xdg).c_str(), why);
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp && tmp[0] == '/') ? tmp : "/tmp";
    auto dir = SecureDirectoryUnder(base, "skelvorin-" + std::to_string(::geteuid()));
    if (!dir) return std::nullopt;
    return User{*dir, false};
}

// Monitors meet per receiver: the same device by any of its names (a by-id link, a relative
// path) meets the same directory; another device does not.
std::string DeviceKey() {
    const std::string& device = settings::PortDevice(1);
    char resolved[PATH_MAX];
    return InstanceKey(::realpath(device.c_str(), resolved) ? std::string(resolved) : device);
}

struct Resolved {
    std::optional<std::string> dir;
    bool shared = false;
};

Resolved Resolve() {
    auto user = UserDirectory();
    if (!user) return {};
    return Resolved{SecureDirectoryUnder(user->dir, DeviceKey(), user->shared ? 0750 : 0700), user->shared};
}

const Resolved& TheResolved() {
    static const Resolved resolved = Resolve();
    return resolved;
}

// One level of the service's directory: reached directly, a directory, writable by its owner
// alone; the base in the status group (its owner is the monitors' user), the levels below
// owned by that user.
bool ServiceLevel(const std::string& path, bool base, uid_t& owner) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 0022) != 0) return false;
    if (!base) return st.st_uid == owner;
    if (st.st_gid != StatusGroup()) return false;
    owner = st.st_uid;
    return true;
}

// Socket paths are short (108 bytes with the process id's file): long names are hashed.
constexpr std::size_t kMaxKey = 48;

}  // namespace

std::optional<std::string> SecureDirectoryUnder(const std::string& base, const std::string& leaf, mode_t mode) {
    std::string path = base;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    path += "/" + leaf;
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return std::nullopt;
    // O_NOFOLLOW: a link planted in a shared temporary directory must not redirect us.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat st{};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
    if ((st.st_mode & 0777) != mode && ::fchmod(fd.Get(), mode) != 0) return std::nullopt;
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

std::optional<std::string> InstanceDirectory() { return TheResolved().dir; }

bool InstanceDirectoryShared() { return TheResolved().shared; }

std::optional<ServiceInstances> ServiceInstanceDirectory() {
    std::string base = hooks::ServiceDirectoryOverride();
    if (base.empty()) base = kServiceDirectory;
    uid_t owner = 0;
    const std::string users = base + "/skelvorin", dir = users + "/" + DeviceKey();
    if (!ServiceLevel(base, true, owner) || !ServiceLevel(users, false, owner) || !ServiceLevel(dir, false, owner))
        return std::nullopt;
    return ServiceInstances{dir, owner};
}

gid_t StatusGroup() {
    static const gid_t group = [] {
        struct group entry{};
        struct group* found = nullptr;
        char buffer[4096];
        if (::getgrnam_r(kStatusGroup, &entry, buffer, sizeof buffer, &found) != 0 || !found)
            return static_cast<gid_t>(-1);
        return found->gr_gid;
    }();
    return group;
}

}  // namespace skv::shell
