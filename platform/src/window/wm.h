// The window manager's shared inside: window records, lookup from HWND, the per-thread message
// queues and the modal loop. Dialogs, message boxes and the shell build on this.
#pragma once

#include <cassert>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/shown_labels.h"
#include "platform/window.h"

// Icon of an SS_ICON control.
#define STM_SETICON 0x0170
#define STM_GETICON 0x0171

namespace skv::shell {
struct Answers;
}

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
// `handle`, `windowClass`, `queue`, `parent` and `isStatic` are fixed once the window exists.
struct Window {
    std::uint32_t handle = 0;
    std::shared_ptr<const WindowClass> windowClass;
    WNDPROC proc = nullptr;
    bool isStatic = false;
    std::shared_ptr<ThreadQueue> queue;  // of the thread that created it
    std::uint32_t parent = 0;            // 0 for a top-level window
    std::uint32_t owner = 0;             // a top-level window's owner (dialogs, boxes)
    std::vector<std::uint32_t> children;  // creation order
    DWORD style = 0;  // WS_VISIBLE and WS_DISABLED follow `visible` and `enabled`
    DWORD exStyle = 0;
    int id = 0;
    RECT rect{};  // in the parent's client coordinates; screen coordinates for top-level windows
    std::u16string text;
    HFONT font = nullptr;
    HICON icon = nullptr;
    bool visible = false;
    bool enabled = true;
    bool invalid = false;  // has an update region: `update`, in client coordinates
    bool erase = false;
    RECT update{};
    bool navigationOk = false;  // the navigation bar shows "ok" while this window is in front
    // What a STATIC control last painted, for those who read the screen as text.
    std::u16string shownText;
    COLORREF shownFg = 0, shownBg = 0;
    bool destroying = false;    // WM_DESTROY has begun
    bool destroyed = false;     // gone from the table
    std::shared_ptr<void> dialog;  // the dialog manager's state for a dialog window
};

// The lock over every window record, the window tree, the message queues and the Desktop. It
// knows how often the calling thread holds it, so that debug builds stop at a call made without
// it that needs it, at a second lock by the same thread, and at a window procedure called
// under it.
class DesktopLock {
public:
    void lock();
    void unlock();
    // Whether the calling thread holds it now.
    static bool HeldHere();

private:
    std::mutex mutex_;
};
DesktopLock& Lock();

#ifdef NDEBUG
#define SKV_ASSERT_LOCK_HELD() ((void)0)
#define SKV_ASSERT_LOCK_FREE() ((void)0)
#else
#define SKV_ASSERT_LOCK_HELD() assert(::skv::wm::DesktopLock::HeldHere())
#define SKV_ASSERT_LOCK_FREE() assert(!::skv::wm::DesktopLock::HeldHere())
#endif

// Null for a handle that is not a live window (a low flag bit is ignored).
std::shared_ptr<Window> Find(HWND hwnd);
inline HWND HandleOf(std::uint32_t value) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(value)); }

// The application's main window: its first top-level window still alive.
HWND MainWindow();

// Brings a top-level window (or the top-level window of a child) to the front of the screen and
// gives it the keyboard; the `window` event with op `foreground`. A window already in front is
// only raised, with no event, unless `announce` asks for it (a request from another instance
// brings it forward whether or not it was in front, and says so).
void SetForeground(HWND hwnd, bool announce = false);

// Shows or hides the "ok" button of the navigation bar while this window is in front.
void SetNavigationOk(HWND hwnd, bool shown);
// The navigation bar's ok button pressed: WM_COMMAND IDOK posted to the foreground window when
// it has the button. False when there was none to press.
bool PressNavigationOk();

// Where the navigation bar's ok button is, in screen pixels (for backends that take clicks).
RECT NavigationOkRect();

// Serves the calling thread's messages (cross-thread sends to every window of the thread, posted
// messages, keyboard input, painting) until `finished()` is true; it is checked after every
// message, sends included. `preview` sees each retrieved message first and returns true when it
// took it (a dialog's keys); the rest are translated and dispatched. Returns false when WM_QUIT
// arrived; the quit is posted again so that the outer loop also ends.
bool RunModalLoop(const std::function<bool()>& finished, const std::function<bool(MSG&)>& preview = {});

// Dispatches every message the calling thread has, paints included, without waiting; the number
// dispatched. A WM_QUIT stops it and stays pending.
int DispatchPending();

// Keyboard input from the display backend, queued on the calling (UI) thread; it goes to the
// foreground window's focus when retrieved.
void QueueKey(UINT message, WPARAM key, LPARAM data);

// A shell request from the display's input, run on the calling (UI) thread in its place among
// the keys queued before and after it.
void QueueShellRequest(void (*action)());

// The shell's own requests: WM_CLOSE to the main window, hiding the foreground window.
void ShellClose();
void ShellHideForeground();
// The snapshot file is written once everything waiting to be painted has been.
void SnapshotWhenPainted();

// A descriptor that the calling thread's waits also watch; the calling thread becomes the UI
// thread, which alone shows the screen. `onReadable` returns false to stop watching the fd.
bool AddWaitSource(int fd, bool (*onReadable)(void* context), void* context);

// What shows the screen: called on the UI thread whenever it is idle, to show what changed.
// The display names it once it has started; before that nothing is shown.
using Presenter = void (*)();
void SetPresenter(Presenter present);

// What the screen shows besides its pixels, for a display that draws it its own way: the
// caption and ok button of the window in front, the solid backgrounds of the visible top-level
// windows (bottom to top), and every live window's place and style.
struct Scene {
    struct Backdrop {
        RECT rect{};
        std::uint32_t pixel = 0;  // 0x00RRGGBB
    };
    struct Control {
        std::uint32_t hwnd = 0;
        RECT whole{};    // in screen pixels
        RECT visible{};  // the part not covered by anything above; empty when hidden
        DWORD style = 0;
        bool inFront = false;  // of the window in front, or any while none is
    };
    std::u16string caption;
    bool navigationOk = false;
    std::vector<Backdrop> backdrops;
    std::vector<Control> controls;  // by handle value
};
// Fills `scene` in one look, under the window manager's own lock. Keeps its capacity.
void DescribeScene(Scene& scene);

// What peers ask of this process (top_level.cpp): a top-level window by class and title, from
// the top down; one brought to the front (low bit: the topmost window it owns, if shown).
std::uint32_t FindLocalTopLevel(const std::optional<std::u16string>& className, const std::optional<std::u16string>& title);
bool ForegroundLocal(std::uint32_t value);
shell::Answers PeerAnswers();

// The main window's labels as they last painted (core/shown_labels.h names it to the threads
// below the window manager).
void ReadShownLabels(std::vector<labels::ShownLabel>& out);

// Told of every STATIC control's paint, on the painting thread, with the colours it painted in:
// a display that shows text rather than pixels draws the labels from it. Null removes it.
using PaintObserver = void (*)(std::uint32_t hwnd, std::u16string_view text, COLORREF fg, COLORREF bg);
void SetPaintObserver(PaintObserver observer);

}  // namespace skv::wm
