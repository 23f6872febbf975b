// Where the instances of this user meet: a directory only the user can enter.
#pragma once

#include <optional>
#include <string>

namespace skv::shell {

// `$XDG_RUNTIME_DIR/skelvorin` when that base is a directory of ours, else
// `$TMPDIR/skelvorin-<uid>` (or under /tmp). Created 0700; refused when it is not ours, not a
// directory, or reached through a symbolic link. Resolved once per process.
std::optional<std::string> InstanceDirectory();

// The same rules, for a given base; exposed so that the rules can be checked directly.
std::optional<std::string> SecureDirectoryUnder(const std::string& base, const std::string& leaf);

}  // namespace skv::shell
