// Where the instances of a receiver meet: a directory of the user's own; and where the service's
// monitors meet, which root and the group adm may ask for their state.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace skv::shell {

// Where the service's monitors meet (the package's tmpfiles.d makes it): a constant, so that no
// environment can send a caller elsewhere.
inline constexpr char kServiceDirectory[] = "/run/skelvorin";
// Debian's group for those who read the logs: they may ask the service for its state too.
inline constexpr char kStatusGroup[] = "adm";

// `$XDG_RUNTIME_DIR/skelvorin/<key>` when that base is a directory of ours, else
// `$TMPDIR/skelvorin-<uid>/<key>` (or under /tmp), where the key names the resolved device of
// "COM1:"; a runtime directory that is set but cannot be used is named in one line. Each level
// is made 0700, or 0750 below a runtime directory that lets its group in (the service's, which
// its group adm may enter); refused when it is not ours, not a directory, or reached through a
// symbolic link. Resolved once per process.
std::optional<std::string> InstanceDirectory();
// Whether that directory lets its group in, and so the sockets there too.
bool InstanceDirectoryShared();

// The same levels below the directory where the service's monitors meet (/run/skelvorin, the
// unit's runtime directory), believed only as the unit and its monitors make them: directories
// reached directly, writable by their owner alone, the base in the group adm, every level owned
// by the base's owner. Its monitors are believed when they run as that owner.
struct ServiceInstances {
    std::string dir;
    uid_t owner = 0;
};
std::optional<ServiceInstances> ServiceInstanceDirectory();

// The group whose members may ask a monitor of another user for its state; -1 when the host has
// none.
gid_t StatusGroup();

// One directory name for a device path: '/' becomes '-', other characters outside letters,
// digits, '.' and '_' are written %XX, so two paths never share a name; a long one is hashed.
std::string InstanceKey(const std::string& devicePath);

// The rules above for one level, for a given base; exposed so that they can be checked directly.
std::optional<std::string> SecureDirectoryUnder(const std::string& base, const std::string& leaf, mode_t mode = 0700);

}  // namespace skv::shell
