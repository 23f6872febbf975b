// Built twice: for the program in the build tree, whose modules are beside it
// (SKV_MODULE_DIRECTORY), and for the one installed, whose modules are where the installation's
// layout puts them relative to the program's own file (SKV_MODULE_RELATIVE_DIRECTORY), so that
// a package unpacked anywhere, or an installation under any prefix, finds its own modules.
#include "entry/module_directory.h"

#include <unistd.h>

#include <climits>
#include <string_view>

namespace skv::entry {

std::string ModuleDirectory() {
#if defined(SKV_MODULE_DIRECTORY)
    return SKV_MODULE_DIRECTORY;
#else
    // The kernel's own record of the file the process runs, not what the caller named.
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof self)) return {};
    std::string directory(self, static_cast<std::size_t>(n));
    auto up = [&directory] {
        std::size_t slash = directory.rfind('/');
        if (slash == std::string::npos) return false;
        directory.resize(slash);
        return true;
    };
    if (!up()) return {};
    // Up one more for each leading "..", so that the path names the module's place plainly.
    std::string_view relative = SKV_MODULE_RELATIVE_DIRECTORY;
    while (relative.starts_with("../")) {
        relative.remove_prefix(3);
        if (!up()) return {};
    }
    return directory + "/" + std::string(relative);
#endif
}

}  // namespace skv::entry
