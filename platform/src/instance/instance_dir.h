// Where the instances of this user meet: a directory only the user can enter.
#pragma once

#include <optional>
#include <string>

namespace skv::shell {

// `$XDG_RUNTIME_DIR/skelvorin/<key>` when that base is a directory of ours, else
// `$TMPDIR/skelvorin-<uid>/<key>` (or under /tmp), where the key names the resolved device of
// "COM1:". Each level created 0700; refused when it is not ours, not a directory, or reached
// through a symbolic link. Resolved once per process.
std::optional<std::string> InstanceDirectory();

// One directory name for a device path: '/' becomes '-', other characters outside letters,
// digits, '.' and '_' are written %XX, so two paths never share a name; a long one is hashed.
std::string InstanceKey(const std::string& devicePath);

// The same rules, for a given base; exposed so that the rules can be checked directly.
std::optional<std::string> SecureDirectoryUnder(const std::string& base, const std::string& leaf);

}  // namespace skv::shell
