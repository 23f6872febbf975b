/*
 * Answers window manager calls without a window manager: lookups return null, requests are
 * dropped, and the modal loop returns false at once without calling either function.
 */
#include "window/wm.h"

namespace skv::wm {
std::mutex& Lock() {
    static std::mutex mutex;
    return mutex;
}
std::shared_ptr<Window> Find(HWND) { return nullptr; }
HWND MainWindow() { return nullptr; }
void SetForeground(HWND) {}
void SetNavigationOk(HWND, bool) {}
void PressNavigationOk() {}
bool RunModalLoop(const std::function<bool()>&, const std::function<bool(MSG&)>&) { return false; }
void QueueKey(UINT, WPARAM, LPARAM) {}
void ShellClose() {}
void ShellHideForeground() {}
}  // namespace skv::wm
