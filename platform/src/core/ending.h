// Why the program ends, for its last line to the operator: the latest cause the shell saw (a
// signal, a key, a closed window); the main window's destruction follows it.
#pragma once

#include <string>
#include <string_view>

namespace skv::ending {

// Any thread; the latest cause wins, cut to a short line.
void NoteCause(std::string_view cause);
// What was noted, or "the main window was closed" when nothing was.
std::string Cause();

}  // namespace skv::ending
