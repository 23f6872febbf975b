// The program's side of the window module: finding and loading it, and what it is given.
#include "display/window_module.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "core/displays.h"
#include "core/ending.h"
#include "core/settings.h"
#include "window/wm.h"

namespace skv::display {
namespace {

std::string& LastFailure() {
    static std::string failure;
    return failure;
}

constexpr window_module::Host kHost{
    window_module::kVersion,
    wm::QueueKey,
    [] {
        wm::QueueShellRequest([] {
            ending::NoteCause("the window was closed");
            wm::ShellClose();
        });
    },
    [] { wm::QueueShellRequest([] { wm::PressNavigationOk(); }); },
    wm::NavigationOkRect,
    [](log::Priority priority, const char* text) { log::Line(priority, text); },
};

}  // namespace

const window_module::Module* LoadWindowModule(const std::string& directory) {
    const std::string path = directory + "/" + displays::RowOf(settings::Display::Window).module;
    // The directory is fixed when the program is built or installed: a relative one would be
    // looked up in the working directory, a bare name in the environment's library path.
    if (directory.empty() || directory.front() != '/') {
        LastFailure() = "the window display's module " + log::Shown(path) + " is not in a known place";
        return nullptr;
    }
    // Never closed: the backend it makes lives until the process ends.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        LastFailure() = "the window display's module cannot be loaded (" + log::Shown(why ? why : path) + ")";
        return nullptr;
    }
    auto entry = reinterpret_cast<window_module::Entry>(dlsym(handle, window_module::kEntry));
    const window_module::Module* module = entry ? entry(&kHost) : nullptr;
    if (!module || module->version != window_module::kVersion) {
        LastFailure() = "the window display's module " + log::Shown(path) + " belongs to another build";
        return nullptr;
    }
    return module;
}

std::unique_ptr<Backend> MakeWindow(const std::string& directory) {
    // Without a display server SDL would only fail, slowly; a driver named in the environment
    // (a headless one) is left to try.
    auto unset = [](const char* name) {
        const char* v = std::getenv(name);
        return !v || !*v;
    };
    if (unset("DISPLAY") && unset("WAYLAND_DISPLAY") && unset("SDL_VIDEODRIVER")) {
        LastFailure() = "no graphical display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
        return nullptr;
    }
    const window_module::Module* module = LoadWindowModule(directory);
    if (!module) return nullptr;
    auto backend = module->make(settings::Get().scale);
    if (!backend) LastFailure() = module->failure();
    return backend;
}

const char* WindowFailure() { return LastFailure().c_str(); }

}  // namespace skv::display
