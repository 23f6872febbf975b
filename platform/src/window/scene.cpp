// The scene a display draws in its own way, taken in one look under the lock.
#include <algorithm>

#include "gdi/brush.h"
#include "gdi/framebuffer.h"
#include "window/internal.h"

namespace skv::wm {

// Refills the scene under one lock, so that caption, backdrops and controls belong to the same
// moment. Backdrops follow the z-order from bottom to top and cover only visible top-level windows
// with a solid class brush.
void DescribeScene(Scene& scene) {
    scene.caption.clear();
    scene.navigationOk = false;
    scene.backdrops.clear();
    scene.controls.clear();
    std::lock_guard lock(Lock());
    const std::uint32_t front = TheDesktop().foreground;
    if (auto w = FindValue(front)) {
        scene.caption = w->text;
        scene.navigationOk = w->navigationOk;
    }
    for (std::uint32_t v : TheDesktop().zOrder) {
        auto w = FindValue(v);
        if (!w || w->destroyed || !w->visible || !w->windowClass) continue;
        auto brush = gdi::LookupBrush(w->windowClass->background);
        if (brush && !brush->hollow) scene.backdrops.push_back({ScreenRectLocked(*w), gdi::PixelFromColor(brush->color)});
    }
    // Takes in hidden windows and top-level ones too; a hidden window has an empty clip. With no
    // window in front, every entry counts as belonging to the front.
    Windows().ForEach([&](std::uint32_t value, const std::shared_ptr<Window>& w) {
        if (w->destroyed) return;
        scene.controls.push_back({value, ScreenRectLocked(*w), VisibleClipLocked(*w), w->style,
                                  !front || TopLevelOfLocked(w->handle) == front});
    });
    // Sorting by handle makes the order independent of how the table is walked.
    std::sort(scene.controls.begin(), scene.controls.end(),
              [](const Scene::Control& a, const Scene::Control& b) { return a.hwnd < b.hwnd; });
}

}  // namespace skv::wm
