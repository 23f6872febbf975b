// What the window manager's files share among themselves.
#pragma once

#include <array>
#include <condition_variable>
#include <deque>
#include <span>
#include <thread>

#include "core/handles.h"
#include "platform.h"
#include "window/wm.h"

namespace skv::wm {

// A cross-thread send waiting to be served; it lives on the sender's stack.
struct SentMessage {
    std::uint32_t hwnd = 0;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    bool done = false;
    ThreadQueue* sender = nullptr;
    SentMessage* next = nullptr;
};

// Keyboard input, or a request of the shell that must keep its place among the keys.
struct InputItem {
    MSG msg{};
    void (*action)() = nullptr;
};

struct ThreadQueue {
    std::condition_variable_any wake;  // this thread, waiting for its own send to be served
    SentMessage* sentHead = nullptr;
    SentMessage* sentTail = nullptr;
    std::deque<MSG> posted;
    std::deque<InputItem> input;
    bool quit = false;
    WPARAM quitCode = 0;
    bool polling = false;  // blocked in poll: wake it through the eventfd
    bool dead = false;     // the thread has ended
    int eventFd = -1;
    std::thread::id thread;
};

using WindowTable = HandleTable<Window, HandleKind::Window>;
WindowTable& Windows();
std::shared_ptr<Window> FindValue(std::uint32_t value);
// Under Lock(), under which alone a window leaves the table: the window, valid until the lock is
// released; null for a value that is not a live window.
Window* FindLocked(std::uint32_t value);

// The calling thread's queue, made on first use.
const std::shared_ptr<ThreadQueue>& CurrentQueue();
bool OnCurrentThread(const Window& window);

// Under Lock(): wakes the queue's thread wherever it waits.
void WakeLocked(ThreadQueue& queue);
// Under Lock(): every pending send to the window returns 0.
void CancelSendsLocked(const Window& window);
// Whether the queue belongs to the thread that shows the screen.
bool IsUiThreadLocked(const ThreadQueue& queue);

LRESULT CallProc(const std::shared_ptr<Window>& window, UINT message, WPARAM wParam, LPARAM lParam);

// A descriptor the UI thread's wait watches, and what to call when it is readable.
struct WaitSource {
    int fd = -1;
    bool (*onReadable)(void*) = nullptr;
    void* context = nullptr;
};
constexpr int kMaxWaitSources = 7;

// Everything the window manager keeps besides the window records and the queues.
struct Desktop {
    std::vector<std::uint32_t> zOrder;  // top-level windows, bottom to top
    std::uint32_t foreground = 0;       // handle values, 0 for none
    std::uint32_t focus = 0;
    std::uint32_t main = 0;  // the application's main window: its first top-level window
    std::vector<std::shared_ptr<const WindowClass>> classes;  // atom = index + the first atom
    std::array<bool, 256> keysDown{};
    bool navigationDirty = true;
    bool snapshotPending = false;  // write the snapshot once everything is painted
    std::array<WaitSource, kMaxWaitSources> waitSources{};
    int waitSourceCount = 0;
    ThreadQueue* ui = nullptr;  // the thread that shows the screen, once it has wait sources
};
// Under Lock().
Desktop& TheDesktop();

// Geometry, under Lock().
POINT ScreenOriginLocked(const Window& window);
RECT ScreenRectLocked(const Window& window);
// The part of the screen where the window may draw: itself within its ancestors and the work
// area, minus what top-level windows above it cover. Empty when it is hidden.
RECT VisibleClipLocked(const Window& window);
// The same as disjoint pieces that leave nothing visible out, largest first;
// how many were written. At most kMostPieces.
constexpr std::size_t kMostPieces = 8;
int VisiblePiecesLocked(const Window& window, std::span<RECT> out);
constexpr int kWorkTop = kNavigationBarHeight;

// Painting, under Lock().
void InvalidateLocked(Window& window, const RECT* client, bool erase);
// The screen area came into view again: what lies below repaints.
void ExposeLocked(const RECT& screen, std::uint32_t above);
bool NextPaintLocked(ThreadQueue& queue, HWND filter, MSG& out);
void MarkNavigationDirtyLocked();
// Outside the lock, when the thread is idle: the navigation bar and the backend.
void IdlePaint(const std::shared_ptr<ThreadQueue>& queue);

// Keyboard, under Lock().
// A shell request that came first is handed out in `action`, to be run without the lock.
bool NextInputLocked(ThreadQueue& queue, MSG& out, void (*&action)());

// The window manager's own trace line for a window.
void TraceWindowLocked(const char* op, const Window& window);

constexpr DWORD kErrorInvalidWindowHandle = 1400;
constexpr DWORD kErrorCannotFindClass = 1407;
constexpr DWORD kErrorClassAlreadyExists = 1410;

std::shared_ptr<const WindowClass> FindClassLocked(LPCWSTR name);
// The first top-level window becomes the main window.
void NoteTopLevelCreatedLocked(std::uint32_t value);

LRESULT CALLBACK StaticWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Whether `ancestor` is `window` or one of its ancestors. Under Lock().
bool IsSelfOrAncestorLocked(std::uint32_t ancestor, std::uint32_t window);
std::uint32_t TopLevelOfLocked(std::uint32_t window);

}  // namespace skv::wm
