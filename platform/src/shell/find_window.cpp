/*
 * Finds a top-level window by class and title, first in this process and then in the other running
 * instances, and brings a found window to the front. A window of another instance gets a local
 * handle that stands for its process and its handle there. SetForegroundWindow turns that handle
 * back into the pair and passes the request to the owning process.
 */
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/handles.h"
#include "instance/instance_channel.h"
#include "platform.h"
#include "platform/window.h"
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
        // Held over look-up and add together; otherwise two threads could give one remote window
        // two handles.
        std::lock_guard lock(mutex_);
        auto key = std::make_pair(peer.pid, peer.value);
        // A remembered handle counts only while the table still resolves it; else the window is
        // added anew.
        if (auto it = known_.find(key); it != known_.end() && table_.Get(it->second)) return it->second;
        std::uint32_t handle = table_.Add(std::make_shared<RemoteWindow>(RemoteWindow{peer.pid, peer.value}));
        // A zero handle is not remembered, so the next look-up tries to add again.
        if (handle) known_[key] = handle;
        return handle;
    }
    std::shared_ptr<RemoteWindow> Get(std::uint32_t handle) const { return table_.Get(handle); }

private:
    std::mutex mutex_;
    std::map<std::pair<int, std::uint32_t>, std::uint32_t> known_;
    HandleTable<RemoteWindow, HandleKind::RemoteWindow> table_;
};

RemoteWindows& Remotes() {
    static RemoteWindows remotes;
    return remotes;
}

// Null means any; an empty string is still a text to match.
std::optional<std::u16string> TextOrAny(LPCWSTR text) {
    if (!text) return std::nullopt;
    return std::u16string(text);
}

}  // namespace

}  // namespace skv::shell

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
    using namespace skv::shell;
    if (className && IS_INTRESOURCE(className)) return nullptr;  // class atoms are not kept
    StartInstanceChannel(skv::wm::PeerAnswers());
    auto cls = TextOrAny(className);
    auto title = TextOrAny(windowName);
    if (std::uint32_t local = skv::wm::FindLocalTopLevel(cls, title)) return skv::wm::HandleOf(local);
    auto peer = FindInPeers(cls, title);
    if (!peer) return nullptr;
    return skv::wm::HandleOf(Remotes().HandleFor(*peer));
}

BOOL SetForegroundWindow(HWND hwnd) {
    using namespace skv;
    std::uint32_t value = HandleValue(hwnd);
    // The low bit is not part of the table's key: it comes off for the look-up and goes back on
    // for the peer.
    std::uint32_t flag = value & 1u;
    std::uint32_t handle = value & ~1u;
    if (HandleKindOf(handle) == HandleKind::RemoteWindow) {
        auto remote = shell::Remotes().Get(handle);
        if (!remote) return FALSE;
        return shell::ForegroundInPeer(remote->pid, remote->value | flag) ? TRUE : FALSE;
    }
    return wm::ForegroundLocal(value) ? TRUE : FALSE;
}

