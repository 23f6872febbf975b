// Where the program's modules are (the desktop window's), as the build or the installation put
// them. Never from the environment: the process may hold CAP_SYS_TIME, and a module is code.
// Built twice: beside the program in the build tree, and for the installed program the
// installation's library directory, found from the program's own file and the layout's
// relative path, so that a package unpacked anywhere finds its own.
#pragma once

#include <string>

namespace skv::entry {

// An absolute directory; empty when the program cannot tell where its own file is.
std::string ModuleDirectory();

}  // namespace skv::entry
