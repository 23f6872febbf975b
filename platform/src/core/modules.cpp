#include "core/modules.h"

#include <dlfcn.h>

#include "core/log.h"

namespace skv::modules {
namespace {

std::string& TheDirectory() {
    static std::string directory;
    return directory;
}

}  // namespace

void SetDirectory(std::string directory) { TheDirectory() = std::move(directory); }

const std::string& Directory() { return TheDirectory(); }

void* Load(const char* name, const char* entry, std::string& why) {
    const std::string& directory = Directory();
    const std::string path = directory + "/" + name;
    // A relative directory would be looked up in the working directory, a bare name in the
    // environment's library path.
    if (directory.empty() || directory.front() != '/') {
        why = log::Shown(path) + ": not in a known place";
        return nullptr;
    }
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* error = dlerror();
        why = log::Shown(error ? error : path.c_str());
        return nullptr;
    }
    void* function = dlsym(module, entry);
    if (!function) why = log::Shown(path) + ": not a module of this program";
    return function;
}

}  // namespace skv::modules
