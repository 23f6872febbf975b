// The terminal display on given descriptors, so that tests can run it on a pseudo-terminal.
#pragma once

#include "display/backend.h"

namespace skv::display {

// Null when `outFd` or `inFd` is no terminal, the terminal type is unknown, or a terminal
// display is already running. `term` null: the type of $TERM.
std::unique_ptr<Backend> MakeTerminalOn(int inFd, int outFd, const char* term);

}  // namespace skv::display
