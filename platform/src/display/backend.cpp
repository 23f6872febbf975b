// Choosing and running the display backend.
#include "display/backend.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#include "core/displays.h"
#include "core/log.h"
#include "core/settings.h"
#include "display/window_module.h"
#include "window/wm.h"

namespace skv::display {
namespace {

struct Running {
    std::unique_ptr<Backend> backend;
    std::uint64_t shown = ~std::uint64_t{0};
    struct Watch {
        Backend* backend = nullptr;
        int fd = -1;
    };
    std::array<Watch, 4> watches{};
};
Running& TheRunning() {
    static Running running;
    return running;
}

bool OnReadable(void* context) {
    auto* watch = static_cast<Running::Watch*>(context);
    return watch->backend->OnReadable(watch->fd);
}

// How each display in this build starts; one left out of the build has no row. `none` is not
// here: it is what is left when no other starts. The window is made from its module.
struct Starter {
    settings::Display kind;
    Maker make;
};
constexpr Starter kStarters[] = {
#if SKV_HAVE_WINDOW
    {settings::Display::Window, MakeWindow},
#endif
#if SKV_HAVE_TERMINAL
    {settings::Display::Terminal, MakeTerminal},
#endif
    {settings::Display::None, nullptr},
};

Maker StarterOf(settings::Display kind) {
    for (const Starter& s : kStarters)
        if (s.kind == kind) return s.make;
    return nullptr;
}

}  // namespace

void Start() {
    Running& r = TheRunning();
    if (r.backend) return;
    settings::Display wanted = settings::Get().display;
    // The window's row comes before the terminal's, which it may fall back to.
    for (const displays::Row& row : displays::kRows) {
        if (r.backend) break;
        if (row.kind != wanted || row.kind == settings::Display::None) continue;
        Maker make = StarterOf(row.kind);
        if (!make) {
            log::Linef(log::Priority::Warning, "skelvorin: this build has no %s display; using none", row.name);
            continue;
        }
        r.backend = make();
        if (!r.backend && row.kind == settings::Display::Window) {
            // A box shown nowhere could not be answered: say so, and show it where one can.
            wanted = isatty(STDOUT_FILENO) ? settings::Display::Terminal : settings::Display::None;
            log::Linef(log::Priority::Warning, "skelvorin: %s; using the %s display", WindowFailure(),
                       displays::NameOf(wanted));
            continue;
        }
        if (!r.backend)
            log::Linef(log::Priority::Warning, "skelvorin: the %s display is not available here; using none", row.name);
    }
    if (!r.backend) r.backend = MakeNone(STDIN_FILENO);
    wm::SetPresenter(PresentIfChanged);
    int count = std::min(r.backend->DescriptorCount(), static_cast<int>(r.watches.size()));
    for (int i = 0; i < count; ++i) {
        r.watches[i] = Running::Watch{r.backend.get(), r.backend->Descriptor(i)};
        wm::AddWaitSource(r.watches[i].fd, OnReadable, &r.watches[i]);
    }
}

Backend* Active() { return TheRunning().backend.get(); }

void PresentIfChanged() {
    Running& r = TheRunning();
    if (!r.backend) return;
    gdi::Framebuffer& screen = gdi::Screen();
    std::uint64_t now = screen.ChangeCount();
    if (now == r.shown) return;
    r.shown = now;
    r.backend->Present(screen, screen.TakeDirty());
}

void Shutdown() {
    Running& r = TheRunning();
    if (r.backend) r.backend->Shutdown();
}

}  // namespace skv::display
