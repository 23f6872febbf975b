// The program's side of the window module: finding and loading it, and what it is given.
#include "display/window_module.h"

#include <cstdlib>
#include <string>

#include "core/displays.h"
#include "core/ending.h"
#include "core/modules.h"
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

const window_module::Module* LoadWindowModule() {
    std::string why;
    const auto* module = modules::LoadTable<window_module::Entry>(displays::RowOf(settings::Display::Window).module,
                                                                   window_module::kEntry, window_module::kVersion, why,
                                                                   &kHost);
    if (!module) LastFailure() = "the window display's module cannot be loaded (" + why + ")";
    return module;
}

std::unique_ptr<Backend> MakeWindow() {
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
    const window_module::Module* module = LoadWindowModule();
    if (!module) return nullptr;
    auto backend = module->make(settings::Get().scale);
    if (!backend) LastFailure() = module->failure();
    return backend;
}

const char* WindowFailure() { return LastFailure().c_str(); }

}  // namespace skv::display
