// The platform's own options. The program itself takes no arguments, as on the handheld: any
// argument is one of these or a mistake. An option is one row of the table in command_line.cpp:
// its name, one line of help, the argument that may follow it and what it does.
#pragma once

#include <cstdio>
#include <optional>

namespace skv::entry {

// Handles the arguments: nullopt to go on and start the program, else the exit status after
// the option did its work (0) or a one-line complaint on standard error (2).
std::optional<int> HandleCommandLine(int argc, char** argv, std::FILE* out);

}  // namespace skv::entry
