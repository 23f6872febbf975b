// The window manager's shared inside: window records, lookup from HWND, the per-thread message
// queues and the modal loop. Dialogs, message boxes and the shell build on this.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window.h"

namespace skv::wm {

struct ThreadQueue;

struct WindowClass {
    std::u16string name;
    WNDPROC proc = nullptr;
    HBRUSH background = nullptr;
    UINT style = 0;
    HICON icon = nullptr;
    HINSTANCE instance = nullptr;
};

// One window. Fields are guarded by Lock(); no window procedure ever runs while it is held.
struct Window {
    std::uint32_t handle = 0;
    std::shared_ptr<const WindowClass> windowClass;
    WNDPROC proc = nullptr;
    bool isStatic = false;
    std::shared_ptr<ThreadQueue> queue;  // of the thread that created it
    std::uint32_t parent = 0;            // 0 for a top-level window
    std::uint32_t owner = 0;             // a top-level window's owner (dialogs, boxes)
    std::vector<std::uint32_t> children;  // creation order
    DWORD style = 0;
    DWORD exStyle = 0;
    int id = 0;
    RECT rect{};  // in the parent's client coordinates; screen coordinates for top-level windows
    std::u16string text;
    HFONT font = nullptr;
    HICON icon = nullptr;
    bool visible = false;
    bool enabled = true;
    bool invalid = false;  // has an update region
    bool erase = false;
    RECT update{};        // client coordinates, valid when `invalid`
    bool navigationOk = false;  // the navigation bar shows "ok" while this window is in front
    bool destroying = false;
    std::shared_ptr<void> dialog;  // the dialog manager's state for a dialog window
};

// The lock over every window record and the window tree.
std::mutex& Lock();

std::shared_ptr<Window> Find(HWND hwnd);
inline HWND HandleOf(std::uint32_t value) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(value)); }

// The application's main window: its first top-level window still alive.
HWND MainWindow();

// Brings a top-level window to the front of the screen and gives it the keyboard.
void SetForeground(HWND hwnd);

// Live top-level windows of this process, in creation order (FindWindowW, and the instance
// channel's thread, which also calls SetForeground: both must be safe from any thread).
std::vector<std::shared_ptr<Window>> TopLevelWindows();

// Shows or hides the "ok" button of the navigation bar for this window.
void SetNavigationOk(HWND hwnd, bool shown);
// The navigation bar's ok button pressed: WM_COMMAND IDOK to the foreground window that has it.
void PressNavigationOk();

// Serves the calling thread's messages (cross-thread sends to every window of the thread, posted
// messages, keyboard input, painting) until `finished()` is true. `preview` sees each retrieved
// message first and returns true when it took it (a dialog's keys). Returns false when WM_QUIT
// arrived; the quit is posted again so that the outer loop also ends.
bool RunModalLoop(const std::function<bool()>& finished, const std::function<bool(MSG&)>& preview = {});

// Keyboard input from the display backend, queued for the foreground window's thread.
void QueueKey(UINT message, WPARAM key, LPARAM data);

// The shell's own requests: WM_CLOSE to the main window, hiding the foreground window.
void ShellClose();
void ShellHideForeground();

}  // namespace skv::wm
