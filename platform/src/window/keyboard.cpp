// Keyboard input: queued on the UI thread, delivered to the foreground window's focus when
// retrieved; the key state follows the keys as they are retrieved.
#include <array>

#include "window/internal.h"

namespace skv::wm {
namespace {

// A window gets no keys while it, or a window it lies in, is disabled.
bool ReceivesKeysLocked(std::uint32_t value) {
    for (std::uint32_t v = value; v != 0;) {
        auto w = FindValue(v);
        if (!w || !w->enabled || w->destroying) return false;
        v = w->parent;
    }
    return true;
}

}  // namespace

void QueueKey(UINT message, WPARAM key, LPARAM data) {
    const auto& self = CurrentQueue();
    std::lock_guard lock(Lock());
    self->input.push_back(InputItem{MSG{nullptr, message, key, data, 0, {0, 0}}, nullptr});
    WakeLocked(*self);
}

void QueueShellRequest(void (*action)()) {
    const auto& self = CurrentQueue();
    std::lock_guard lock(Lock());
    self->input.push_back(InputItem{MSG{}, action});
    WakeLocked(*self);
}

bool NextInputLocked(ThreadQueue& queue, MSG& out, void (*&action)()) {
    action = nullptr;
    while (!queue.input.empty()) {
        MSG m = queue.input.front().msg;
        action = queue.input.front().action;
        queue.input.pop_front();
        if (action) return false;
        if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN) TheDesktop().keysDown[m.wParam & 0xFF] = true;
        if (m.message == WM_KEYUP || m.message == WM_SYSKEYUP) TheDesktop().keysDown[m.wParam & 0xFF] = false;
        std::uint32_t front = TheDesktop().foreground;
        if (!FindValue(front)) continue;
        std::uint32_t target = TheDesktop().focus;
        if (!target || !FindValue(target) || !IsSelfOrAncestorLocked(front, target)) target = front;
        if (!ReceivesKeysLocked(target)) continue;
        m.hwnd = HandleOf(target);
        out = m;
        return true;
    }
    return false;
}

}  // namespace skv::wm

SHORT GetKeyState(int virtualKey) {
    std::lock_guard lock(skv::wm::Lock());
    return skv::wm::TheDesktop().keysDown[static_cast<unsigned>(virtualKey) & 0xFF] ? static_cast<SHORT>(0x8000) : 0;
}
