// What other instances ask of this process's windows: a top-level window by class and title,
// or one brought to the front.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "instance/instance_channel.h"
#include "window/internal.h"

namespace skv::wm {
namespace {

// Top-level windows alive now, bottom to top.
std::vector<std::shared_ptr<wm::Window>> TopLevelWindows() {
    std::vector<std::uint32_t> order;
    {
        std::lock_guard lock(wm::Lock());
        order = wm::TheDesktop().zOrder;
    }
    std::vector<std::shared_ptr<wm::Window>> windows;
    for (std::uint32_t value : order)
        if (auto w = wm::FindValue(value)) windows.push_back(std::move(w));
    return windows;
}

bool Matches(const std::optional<std::u16string>& wanted, const std::u16string& actual) {
    return !wanted || *wanted == actual;
}

// Class names are registered and found without regard to letter case.
bool SameClass(const std::optional<std::u16string>& wanted, const std::u16string& actual) {
    if (!wanted) return true;
    auto fold = [](char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; };
    return wanted->size() == actual.size() &&
           std::equal(wanted->begin(), wanted->end(), actual.begin(), [&](char16_t a, char16_t b) { return fold(a) == fold(b); });
}

}  // namespace

std::uint32_t FindLocalTopLevel(const std::optional<std::u16string>& className,
                                const std::optional<std::u16string>& title) {
    // From the top down, as the screen shows them.
    auto windows = TopLevelWindows();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        const auto& w = *it;
        std::lock_guard lock(Lock());
        if (w->destroying || w->isStatic || !w->windowClass) continue;
        if (SameClass(className, w->windowClass->name) && Matches(title, w->text)) return w->handle;
    }
    return 0;
}

bool ForegroundLocal(std::uint32_t value) {
    const bool withOwned = (value & 1u) != 0;
    const std::uint32_t target = value & ~1u;
    if (!Find(HandleOf(target))) return false;
    std::uint32_t front = target;
    if (withOwned) {
        struct Entry {
            std::uint32_t handle, owner;
            bool shown;
        };
        std::vector<Entry> windows;
        for (const auto& w : TopLevelWindows()) {
            std::lock_guard lock(Lock());
            windows.push_back({w->handle, w->owner, w->visible && !w->destroying});
        }
        auto ownerOf = [&](std::uint32_t h) -> std::uint32_t {
            for (const auto& e : windows)
                if (e.handle == h) return e.owner;
            return 0;
        };
        // The topmost window that the target owns, directly or through another owned window:
        // an open dialog, or the message box above it.
        for (const auto& e : windows) {
            if (!e.shown) continue;
            for (std::uint32_t o = e.owner, hops = 0; o != 0 && hops < 16; o = ownerOf(o), ++hops)
                if (o == target) {
                    front = e.handle;
                    break;
                }
        }
    }
    SetForeground(HandleOf(front), true);
    return true;
}

shell::Answers PeerAnswers() { return shell::Answers{FindLocalTopLevel, ForegroundLocal}; }

}  // namespace skv::wm
