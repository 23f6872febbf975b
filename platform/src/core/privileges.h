// The process's privileges: never from its program file, and of those the service grants only
// what the settings need.
#pragma once

#include <optional>
#include <string>

#include "core/settings.h"

namespace skv::privileges {

// Why this run may not go on: its privileges come from the program file (a file capability,
// set-user-ID or set-group-ID: the kernel's AT_SECURE), while every setting comes from the
// caller's environment. The whole line; none when the run is an ordinary one.
std::optional<std::string> FilePrivilegeRefusal();
// The exit status of such a run.
constexpr int kRefusedStatus = 4;

// The capabilities the program may use, and which of them these settings need: CAP_SYS_TIME
// only to set the host's clock itself (the host's clock, no feed, no malformed feed), and
// CAP_IPC_OWNER only to reach a root daemon's shared memory (the feed on).
struct Needed {
    bool sysTime;
    bool ipcOwner;
};
Needed NeededFor(const settings::Settings& settings);

// Drops from the effective, permitted, inheritable and ambient sets of the calling thread
// what the settings do not need. Called before any other thread exists, so every thread starts
// without them. False (with `why`) when the kernel refused.
bool DropUnneeded(const settings::Settings& settings, std::string* why);

}  // namespace skv::privileges
