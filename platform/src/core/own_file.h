// Files the monitor writes where its settings say (the trace, the receiver's log, the line's
// recording): never through a symbolic link and never into another user's file, so that a
// monitor run by root in a shared directory touches nothing it was not meant to.
#pragma once

#include <sys/types.h>

#include <string>

#include "core/unique_fd.h"

namespace skv {

// `name` opened relative to `directory` (AT_FDCWD for a path) with `flags` (O_WRONLY or O_RDWR,
// O_APPEND), created with `mode` when missing. Invalid, with errno set, when it cannot be:
// ELOOP for a symbolic link, EPERM for a regular file of another user.
UniqueFd OpenOwnFile(int directory, const char* name, int flags, mode_t mode = 0644);

// Why OpenOwnFile failed, as the operator is told.
std::string OpenProblem(int error);

}  // namespace skv
