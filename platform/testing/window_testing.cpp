/*
 * Gives tests the calling thread's message queue, the display's input and the recorded default
 * calls as plain values.
 */
#include "window_testing.h"

#include "core/hooks.h"
#include "display/backend.h"
#include "window/internal.h"

namespace skv::testing {

int DispatchPending() { return wm::DispatchPending(); }

void RecordDefaultCalls(bool on) {
    hooks::RecordDefaultCalls(on);
    // Discards what was recorded so far, when switching off too: take the calls before
    // RecordDefaultCalls(false), or they are lost.
    hooks::TakeDefaultCalls();
}

std::vector<DefaultCall> TakeDefaultCalls() {
    std::vector<DefaultCall> out;
    for (const auto& c : hooks::TakeDefaultCalls())
        out.push_back({reinterpret_cast<HWND>(static_cast<std::uintptr_t>(c.hwnd)), c.message,
                       static_cast<WPARAM>(c.wParam), static_cast<LPARAM>(c.lParam)});
    return out;
}

int PendingSends() {
    const auto& queue = wm::CurrentQueue();
    // Held for the whole walk, since other threads may link in sends meanwhile.
    std::lock_guard lock(wm::Lock());
    int n = 0;
    for (auto* m = queue->sentHead; m; m = m->next) ++n;
    return n;
}

void QueueKeyInput(UINT message, WPARAM key) {
    // A key-up sets bits 31 and 30 (released, was down) beside the repeat count of 1.
    wm::QueueKey(message, key, message == WM_KEYUP ? static_cast<LPARAM>(0xC0000001u) : 1);
}

void DisplayInputLine(const char* line) { display::HandleInputLine(line); }

}  // namespace skv::testing
