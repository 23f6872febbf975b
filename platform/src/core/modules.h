// Code the program loads only when a run needs it (the desktop window, the HTTP server, the
// service manager's notices), so that a run that needs none of them maps none of their
// libraries. One directory holds them, fixed when the program was built or installed and never
// taken from the environment: the process may hold CAP_SYS_TIME, and a module is code.
// Each is a MODULE library (skv_module in CMakeLists.txt) exporting one symbol, its entry
// (module.map hides the rest), linked with --no-undefined so that anything it would take from
// the program by name fails the build. One that cannot be loaded is one line naming it with
// dlerror's reason, and its part does without it.
#pragma once

#include <string>
#include <utility>

namespace skv::modules {

// Set once by the process entry before any thread starts (a test process: its start-up).
void SetDirectory(std::string directory);
const std::string& Directory();

// The function `entry` of the module file `name` in the directory, loading the module (it
// stays loaded); null when it cannot be had, with `why` naming the file and the reason.
void* Load(const char* name, const char* entry, std::string& why);

// The table a module's entry (of type Entry) gives for `args`, what the program hands it, when
// its version is `version`, this build's; null otherwise, with `why` saying why.
template <class Entry, class... Args>
auto LoadTable(const char* name, const char* entry, int version, std::string& why, Args... args)
    -> decltype(std::declval<Entry>()(args...)) {
    auto function = reinterpret_cast<Entry>(Load(name, entry, why));
    if (!function) return nullptr;
    auto table = function(args...);
    if (table && table->version == version) return table;
    why = "from another build of the program";
    return nullptr;
}

}  // namespace skv::modules
