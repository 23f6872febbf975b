#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform.h"
#include "core/handles.h"
#include "platform/window.h"
#include "shell/instance_channel.h"
#include "window/internal.h"
#include "window/wm.h"

namespace skv::shell {
namespace {

// A window of another instance: which process, and the handle it has there.
struct RemoteWindow {
    int pid = 0;
    std::uint32_t value = 0;
};

class RemoteWindows {
public:
    // The same remote window always gets the same handle, so repeated look-ups do not pile up.
    std::uint32_t HandleFor(const PeerWindow& peer) {
        std::lock_guard lock(mutex_);
        auto key = std::make_pair(peer.pid, peer.value);
        if (auto it = known_.find(key); it != known_.end() && table_.Get(it->second)) return it->second;
        std::uint32_t handle = table_.Add(std::make_shared<RemoteWindow>(RemoteWindow{peer.pid, peer.value}));
        if (handle) known_[key] = handle;
        return handle;
    }
    std::shared_ptr<RemoteWindow> Get(std::uint32_t handle) const { return table_.Get(handle); }

private:
    std::mutex mutex_;
    std::map<std::pair<int, std::uint32_t>, std::uint32_t> known_;
    HandleTable<RemoteWindow, HandleKind::RemoteWindow> table_;
};

// Top-level windows alive now, bottom to top.
std::vector<std::shared_ptr<wm::Window>> TopLevelWindows() {
    std::vector<std::uint32_t> order;
    {
        std::lock_guard lock(wm::Lock());
        order = wm::ZOrder();
    }
    std::vector<std::shared_ptr<wm::Window>> windows;
    for (std::uint32_t value : order)
        if (auto w = wm::FindValue(value)) windows.push_back(std::move(w));
    return windows;
}

RemoteWindows& Remotes() {
    static RemoteWindows remotes;
    return remotes;
}

std::optional<std::u16string> TextOrAny(LPCWSTR text) {
    if (!text) return std::nullopt;
    return std::u16string(text);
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
        std::lock_guard lock(wm::Lock());
        if (w->destroying || w->isStatic || !w->windowClass) continue;
        if (SameClass(className, w->windowClass->name) && Matches(title, w->text)) return w->handle;
    }
    return 0;
}

bool ForegroundLocal(std::uint32_t value) {
    const bool withOwned = (value & 1u) != 0;
    const std::uint32_t target = value & ~1u;
    if (!wm::Find(wm::HandleOf(target))) return false;
    std::uint32_t front = target;
    if (withOwned) {
        struct Entry {
            std::uint32_t handle, owner;
            bool shown;
        };
        std::vector<Entry> windows;
        for (const auto& w : TopLevelWindows()) {
            std::lock_guard lock(wm::Lock());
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
    wm::SetForeground(wm::HandleOf(front), true);
    return true;
}

}  // namespace skv::shell

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
    using namespace skv::shell;
    if (className && IS_INTRESOURCE(className)) return nullptr;  // class atoms are not kept
    StartInstanceChannel();
    auto cls = TextOrAny(className);
    auto title = TextOrAny(windowName);
    if (std::uint32_t local = FindLocalTopLevel(cls, title)) return skv::wm::HandleOf(local);
    auto peer = FindInPeers(cls, title);
    if (!peer) return nullptr;
    return skv::wm::HandleOf(Remotes().HandleFor(*peer));
}

BOOL SetForegroundWindow(HWND hwnd) {
    using namespace skv;
    std::uint32_t value = HandleValue(hwnd);
    std::uint32_t flag = value & 1u;
    std::uint32_t handle = value & ~1u;
    if (HandleKindOf(handle) == HandleKind::RemoteWindow) {
        auto remote = shell::Remotes().Get(handle);
        if (!remote) return FALSE;
        return shell::ForegroundInPeer(remote->pid, remote->value | flag) ? TRUE : FALSE;
    }
    return shell::ForegroundLocal(value) ? TRUE : FALSE;
}

