// Files the monitor writes where its settings say (the trace, the receiver's log, the line's
// recording): never through a symbolic link, never into another user's file, and never into a
// FIFO, socket or directory, so that a monitor run by root in a shared directory touches nothing
// it was not meant to, and nothing planted there can hold its start up.
#pragma once

#include <sys/types.h>

#include <string>

#include "core/unique_fd.h"

namespace skv {

// `name` opened relative to `directory` (AT_FDCWD for a path) with `flags` (O_WRONLY or O_RDWR,
// O_APPEND), created with `mode` when missing: the caller's own regular file, or a character
// device (/dev/null, a terminal: only root makes those). Opened without blocking and judged by
// the descriptor it gave, then blocking again. Invalid when it cannot be, and `why` then says
// why in the operator's words ("it is a FIFO, not a regular file").
UniqueFd OpenOwnFile(int directory, const char* name, int flags, std::string& why, mode_t mode = 0644);

}  // namespace skv
