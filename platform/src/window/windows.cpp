// Windows: creation and destruction, visibility, placement, the foreground window, focus,
// enabling, text, and the default window procedure.
#include <algorithm>
#include <cstring>

#include "core/hooks.h"
#include "core/rect.h"
#include "core/trace.h"
#include "instance/instance_channel.h"
#include "window/internal.h"

namespace skv::wm {
namespace {


// Raises a top-level window to the top of the z-order; true when it was not there already.
bool RaiseLocked(Window& window) {
    // The order runs bottom to top, so the last element is the topmost window: raising A in {A, B,
    // C} gives {B, C, A}.
    auto& order = TheDesktop().zOrder;
    auto at = std::find(order.begin(), order.end(), window.handle);
    // A child is not in this list, so it ends here just like a window that is already on top, with
    // no repaint.
    if (at == order.end() || at + 1 == order.end()) return false;
    order.erase(at);
    order.push_back(window.handle);
    if (window.visible) InvalidateLocked(window, nullptr, true);
    return true;
}

// After the foreground window went away: its owner, else the topmost visible top-level window.
void ReplaceForeground(std::uint32_t gone, std::uint32_t owner) {
    // The successor is chosen under the lock but activated after it, because SetForeground takes
    // the lock itself and sends messages.
    std::uint32_t next = 0;
    {
        std::lock_guard lock(Lock());
        // Another window may have come to the front in the meantime, for instance from a message
        // handler; that choice then stands.
        if (TheDesktop().foreground != gone) return;
        // With this cleared, SetForeground finds no old window and sends no WM_ACTIVATE to the one
        // that went away.
        TheDesktop().foreground = 0;
        // Focus inside the departed window, or on a handle that is no longer live, is dropped.
        // SetForeground then places it in the successor.
        if (IsSelfOrAncestorLocked(gone, TheDesktop().focus) || !FindValue(TheDesktop().focus)) TheDesktop().focus = 0;
        MarkNavigationDirtyLocked();
        auto o = FindValue(owner);
        // The owner comes before the z-order, so closing a dialog returns to the window it belongs
        // to even when another window lies higher.
        if (o && o->visible && !o->destroying) {
            next = owner;
        } else {
            auto& order = TheDesktop().zOrder;
            for (auto it = order.rbegin(); it != order.rend(); ++it) {
                auto w = FindValue(*it);
                if (*it != gone && w && w->visible && !w->destroying) {
                    next = *it;
                    break;
                }
            }
        }
    }
    if (next) SetForeground(HandleOf(next));
}

// Changes visibility; the WM_WINDOWPOSCHANGED is the caller's when `notify` is false.
// Returns whether the window was visible before.
bool ChangeVisibility(const std::shared_ptr<Window>& w, bool show, bool activate, bool notify) {
    HWND hwnd = HandleOf(w->handle);
    RECT rect{};
    bool topLevel = false;
    std::uint32_t owner = 0;
    {
        std::lock_guard lock(Lock());
        // When nothing changes there is no message, no raise and no activation. The current
        // visibility is then also the earlier one.
        if (w->destroyed || w->visible == show) return w->visible;
        // The clip is taken before `visible` is cleared, while it still describes what the window
        // covers on the screen.
        if (!show) ExposeLocked(VisibleClipLocked(*w), w->handle);
        w->visible = show;
        w->style = show ? (w->style | WS_VISIBLE) : (w->style & ~static_cast<DWORD>(WS_VISIBLE));
        topLevel = w->parent == 0;
        owner = w->owner;
        if (show) {
            // A shown top-level window goes to the top even when it is not to be activated.
            if (topLevel) RaiseLocked(*w);
            InvalidateLocked(*w, nullptr, true);
        } else if (IsSelfOrAncestorLocked(w->handle, TheDesktop().focus) && !topLevel) {
            // Focus in a hidden child moves to its top-level window by setting the field alone,
            // with no focus messages. For a hidden top-level window ReplaceForeground sees to the
            // focus.
            TheDesktop().focus = TopLevelOfLocked(w->handle);
        }
        TraceWindowLocked(show ? "show" : "hide", *w);
        rect = w->rect;
    }
    // The lock is free again here, since no window procedure may run under it. The handler may
    // change the window, so the code below works with the copies taken above.
    SendMessageW(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    if (topLevel) {
        if (show && activate)
            SetForeground(hwnd);
        else if (!show)
            ReplaceForeground(w->handle, owner);
    }
    if (notify) {
        // Place and size are filled in but flagged as unchanged, so DefWindowProcW sends no
        // WM_SIZE or WM_MOVE for a mere show or hide.
        WINDOWPOS pos{hwnd, nullptr, rect.left, rect.top, Width(rect), Height(rect),
                      static_cast<UINT>((show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW) | SWP_NOMOVE | SWP_NOSIZE |
                                        SWP_NOZORDER | (activate ? 0 : SWP_NOACTIVATE))};
        SendMessageW(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    }
    // Getting this far means the state did change, so the earlier visibility was the opposite of
    // `show`.
    return !show;
}

// Takes a window down in stages: mark it, destroy the windows it owns, send WM_DESTROY, destroy
// its children, send WM_NCDESTROY, then unlink it and remove it from the table. The handle stays
// in the table until the last stage, so handlers can still use it. Procedures run between the lock
// holds, so handles collected earlier are looked up again before use.
void DestroyTree(const std::shared_ptr<Window>& w) {
    HWND hwnd = HandleOf(w->handle);
    bool wasVisible = false;
    bool parentGoing = false;
    RECT shown{};
    std::vector<std::uint32_t> owned;
    {
        std::lock_guard lock(Lock());
        // A second call for the same window, such as DestroyWindow from its own WM_DESTROY
        // handler, ends here; without this the recursion would repeat the messages.
        if (w->destroying) return;
        w->destroying = true;
        CancelSendsLocked(*w);
        wasVisible = w->visible;
        shown = VisibleClipLocked(*w);
        auto parent = FindValue(w->parent);
        // A child that goes down together with its parent exposes nothing itself; that is left to
        // the parent.
        parentGoing = parent && parent->destroying;
        if (w->parent == 0)
            for (std::uint32_t v : TheDesktop().zOrder) {
                // Owned windows are only collected here. Destroying them takes the lock again and
                // erases from this same list, which would upset the loop.
                auto o = FindValue(v);
                if (o && o->owner == w->handle) owned.push_back(v);
            }
        TraceWindowLocked("destroy", *w);
    }
    // Owned windows (dialogs, boxes) go first, as on the real platform.
    for (std::uint32_t v : owned)
        if (auto o = FindValue(v)) DestroyTree(o);
    // Children are still alive during this message, so the handler can read their text or state.
    CallProc(w, WM_DESTROY, 0, 0);
    std::vector<std::uint32_t> children;
    {
        std::lock_guard lock(Lock());
        // Copied after WM_DESTROY, whose handler may have destroyed some children, and because
        // each child erases itself from the original list as it goes.
        children = w->children;
    }
    for (std::uint32_t v : children)
        if (auto c = FindValue(v)) DestroyTree(c);
    CallProc(w, WM_NCDESTROY, 0, 0);
    std::uint32_t owner = 0;
    bool wasForeground = false;
    {
        std::lock_guard lock(Lock());
        // A second pass, for sends that arrived while the procedures above were running.
        CancelSendsLocked(*w);
        if (wasVisible && !parentGoing) ExposeLocked(shown, w->handle);
        if (auto parent = FindValue(w->parent)) {
            auto& list = parent->children;
            list.erase(std::remove(list.begin(), list.end(), w->handle), list.end());
        }
        auto& order = TheDesktop().zOrder;
        order.erase(std::remove(order.begin(), order.end(), w->handle), order.end());
        // Focus falls back to the parent, which is 0 for a top-level window. No focus message is
        // sent.
        if (TheDesktop().focus == w->handle) TheDesktop().focus = w->parent;
        // The foreground handle is left in place here, because ReplaceForeground acts only while
        // it still names this window.
        wasForeground = TheDesktop().foreground == w->handle;
        owner = w->owner;
        w->visible = false;
        // Others may still hold the shared record after the table has dropped it; this flag tells
        // them the window is gone.
        w->destroyed = true;
        Windows().Remove(w->handle);
        // Destroyed from another thread, it may end a modal loop its own thread sleeps in.
        WakeLocked(*w->queue);
    }
    // Called after the removal, so the destroyed window can't be picked again, and outside the
    // lock because activation sends messages.
    if (wasForeground) ReplaceForeground(w->handle, owner);
    (void)hwnd;
}

// Stores the text behind the default WM_SETTEXT, with null taken as empty. It changes the record
// only and asks for no repaint.
void SetTextOf(const std::shared_ptr<Window>& w, LPCWSTR text) {
    std::lock_guard lock(Lock());
    w->text = text ? text : u"";
    // The caption of the window in front is also shown outside that window, so its new text has to
    // be drawn there too.
    if (w->parent == 0 && TheDesktop().foreground == w->handle) MarkNavigationDirtyLocked();
    if (trace::Enabled())
        trace::Event("settext").Num("hwnd", w->handle).Num("id", w->id).Str("text", std::u16string_view(w->text)).Emit();
}

// Copies what fits, always leaving a place for the terminator, and returns the length without it:
// "Hello" with a count of 4 writes "Hel" and returns 3.
int CopyText(const std::shared_ptr<Window>& w, LPWSTR buffer, int count) {
    // A count of 0 would otherwise make n equal to -1, which turns into a huge size in the memcpy
    // below.
    if (!buffer || count <= 0) return 0;
    std::lock_guard lock(Lock());
    int n = std::min(static_cast<int>(w->text.size()), count - 1);
    std::memcpy(buffer, w->text.data(), static_cast<std::size_t>(n) * sizeof(WCHAR));
    buffer[n] = 0;
    return n;
}

// The ordinal of an icon named in a creation text: 0xFFFF then the number.
WORD IconOrdinal(LPCWSTR text) {
    if (!text) return 0;
    // This test must come before the text is read, since such a pointer carries a number and not
    // an address.
    if (IS_INTRESOURCE(text)) return static_cast<WORD>(reinterpret_cast<std::uintptr_t>(text));
    // Text made of 0xFFFF and 101 gives 101. Ordinary text gives 0, which CreateWindowExW takes to
    // mean that no icon is named.
    return text[0] == 0xFFFF ? static_cast<WORD>(text[1]) : 0;
}

}  // namespace

// Changes the desktop state under the lock, then tells the old window and after it the new one,
// once the lock is released. Focus moves without WM_SETFOCUS or WM_KILLFOCUS from here.
void SetForeground(HWND hwnd, bool announce) {
    std::uint32_t old = 0;
    std::uint32_t now = 0;
    {
        std::lock_guard lock(Lock());
        auto w = Find(hwnd);
        if (!w || w->destroying) return;
        now = TopLevelOfLocked(w->handle);
        auto top = FindValue(now);
        if (!top) return;
        // Raised before the comparison below, so a front window that another one was shown above
        // still comes back to the top.
        RaiseLocked(*top);
        old = TheDesktop().foreground;
        if (old == now) {
            if (announce) TraceWindowLocked("foreground", *top);
            return;
        }
        TheDesktop().foreground = now;
        // Focus already on the window or on one of its children is kept; otherwise the top-level
        // window itself gets it.
        if (!IsSelfOrAncestorLocked(now, TheDesktop().focus)) TheDesktop().focus = now;
        MarkNavigationDirtyLocked();
        TraceWindowLocked("foreground", *top);
    }
    // The old window may have been destroyed since the lock was released, so it is looked up
    // again. Each message carries the other window's handle.
    if (old && FindValue(old)) SendMessageW(HandleOf(old), WM_ACTIVATE, WA_INACTIVE, static_cast<LPARAM>(now));
    SendMessageW(HandleOf(now), WM_ACTIVATE, WA_ACTIVE, static_cast<LPARAM>(old));
}

void SetNavigationOk(HWND hwnd, bool shown) {
    std::lock_guard lock(Lock());
    auto w = Find(hwnd);
    if (!w) return;
    // The flag belongs to the window, so it can be set before the window comes to the front.
    w->navigationOk = shown;
    MarkNavigationDirtyLocked();
}

bool PressNavigationOk() {
    std::uint32_t target = 0;
    {
        std::lock_guard lock(Lock());
        auto w = FindValue(TheDesktop().foreground);
        if (!w || !w->navigationOk) return false;
        target = w->handle;
    }
    // Posted and not sent, so the command is handled in the window's own message loop and not
    // inside the press.
    return PostMessageW(HandleOf(target), WM_COMMAND, MAKEWPARAM(IDOK, 0), 0) != FALSE;
}

void ShellClose() {
    // The main window's procedure decides what a close means; left to DefWindowProcW, it destroys
    // the window.
    if (HWND main = MainWindow()) PostMessageW(main, WM_CLOSE, 0, 0);
}

void ShellHideForeground() {
    HWND front = GetForegroundWindow();
    // Hiding goes through ChangeVisibility, which hands the foreground on to the owner or the next
    // visible window.
    if (front) ShowWindow(front, SW_HIDE);
}

}  // namespace skv::wm

using namespace skv;
using namespace skv::wm;

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    // A failure requested through the hooks is used up before anything is built, so there is
    // nothing to undo.
    if (hooks::ConsumeFailure(hooks::FailingCall::CreateWindowExW)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const bool child = (style & WS_CHILD) != 0;
    auto w = std::make_shared<Window>();
    {
        std::lock_guard lock(Lock());
        w->windowClass = FindClassLocked(className);
    }
    if (!w->windowClass) {
        SetLastError(kErrorCannotFindClass);
        return nullptr;
    }
    std::shared_ptr<Window> parentWindow = parent ? Find(parent) : nullptr;
    // Only a WS_CHILD window must have a live parent. For others a handle that isn't found just
    // leaves the window without an owner.
    if (child && !parentWindow) {
        SetLastError(kErrorInvalidWindowHandle);
        return nullptr;
    }
    if (!child) {
        // The default in x settles y as well, and the one in width settles height. A top-level
        // window then fills the screen below kWorkTop.
        if (x == CW_USEDEFAULT) {
            x = 0;
            y = kWorkTop;
        }
        if (width == CW_USEDEFAULT) {
            width = kScreenWidth;
            height = kScreenHeight - kWorkTop;
        }
    } else {
        // A child has no default place to fall back on, so it gets the parent's corner and an
        // empty size.
        if (x == CW_USEDEFAULT) x = y = 0;
        if (width == CW_USEDEFAULT) width = height = 0;
    }
    w->proc = w->windowClass->proc;
    w->isStatic = w->windowClass->proc == StaticWndProc;
    w->queue = CurrentQueue();
    // The window starts hidden whatever the style asks for. ChangeVisibility shows it at the end,
    // after WM_CREATE, and would return early if it already counted as visible.
    w->style = style & ~static_cast<DWORD>(WS_VISIBLE);
    w->exStyle = exStyle;
    // For a child the menu argument carries the control id, which GetDlgItem searches for.
    w->id = child ? static_cast<int>(reinterpret_cast<std::intptr_t>(menu)) : 0;
    // Negative sizes count as 0, so the rectangle never turns inside out: x 10 with width -5 gives
    // left 10 and right 10.
    w->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
    w->enabled = (style & WS_DISABLED) == 0;
    // The low five bits of a static control's style hold its type. Text that names an icon by
    // ordinal loads the icon and is not stored as text.
    if (w->isStatic && (style & 0x1F) == SS_ICON) {
        if (WORD ordinal = IconOrdinal(windowName)) w->icon = LoadIconW(instance, MAKEINTRESOURCEW(ordinal));
        else if (windowName) w->text = windowName;
    } else if (windowName && !IS_INTRESOURCE(windowName)) {
        w->text = windowName;
    }
    {
        std::lock_guard lock(Lock());
        if (child) {
            // Checked again under the lock hold that attaches the child. DestroyTree sets this
            // flag before it copies the child list, so no child can join after the copy and be
            // missed.
            if (parentWindow->destroying) {
                SetLastError(kErrorInvalidWindowHandle);
                return nullptr;
            }
            w->parent = parentWindow->handle;
        } else if (parentWindow) {
            // A control given as owner stands for its top-level window, so owners are top-level
            // windows.
            w->owner = TopLevelOfLocked(parentWindow->handle);
        }
        w->handle = Windows().Add(w);
        // Nothing has been linked to the parent or the z-order yet, so a failure here needs no
        // unlinking.
        if (!w->handle) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        if (child)
            parentWindow->children.push_back(w->handle);
        else {
            TheDesktop().zOrder.push_back(w->handle);
            NoteTopLevelCreatedLocked(w->handle);
        }
        // The event tells the style as asked for; WS_VISIBLE comes true once shown.
        w->style = style;
        TraceWindowLocked("create", *w);
        w->style = style & ~static_cast<DWORD>(WS_VISIBLE);
    }
    HWND hwnd = HandleOf(w->handle);
    // The handler sees the style as the caller asked for it, WS_VISIBLE included, and the place
    // and size after the defaults were filled in.
    CREATESTRUCTW create{param,  instance, menu, parent, height, width, y, x, static_cast<LONG>(style),
                         windowName, className, exStyle};
    LRESULT result = CallProc(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create));
    // A result of -1 refuses the window. It is already linked by now, so it goes through the full
    // DestroyTree, and the error is set afterwards so that the handlers run there don't overwrite
    // it.
    if (result == -1) {
        DestroyTree(w);
        SetLastError(ERROR_GEN_FAILURE);
        return nullptr;
    }
    // The WM_CREATE handler may have destroyed the window itself and still returned something
    // other than -1.
    if (!IsWindow(hwnd)) return nullptr;
    // A top-level window can be looked for from the user's other instances from now on.
    if (!child) {
        // Reached for each top-level window created, so both calls have to stand being repeated.
        skv::shell::StartInstanceChannel(skv::wm::PeerAnswers());
        skv::labels::SetReader(skv::wm::ReadShownLabels);
    }
    if (style & WS_VISIBLE) ChangeVisibility(w, true, !child, true);
    return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
    auto w = Find(hwnd);
    if (!w) {
        SetLastError(kErrorInvalidWindowHandle);
        return FALSE;
    }
    // Destroying is reserved for the thread that created the window. Another thread can post
    // WM_CLOSE, which DefWindowProcW turns into this call on the right thread.
    if (!OnCurrentThread(*w)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    DestroyTree(w);
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    auto w = Find(hwnd);
    if (!w) return FALSE;
    std::lock_guard lock(Lock());
    // The window may have been destroyed between the lookup and the lock, while the shared record
    // lives on.
    return w->destroyed ? FALSE : TRUE;
}

BOOL IsWindowVisible(HWND hwnd) {
    std::lock_guard lock(Lock());
    // Climbs to the top-level window and needs every step to be visible: a shown button in a
    // hidden dialog gives FALSE.
    for (auto w = Find(hwnd); w; w = FindValue(w->parent)) {
        if (!w->visible) return FALSE;
        if (w->parent == 0) return TRUE;
    }
    return FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
    auto w = Find(hwnd);
    if (!w) return FALSE;
    std::lock_guard lock(Lock());
    // Only the window's own flag counts; a disabled parent makes no difference here.
    return w->enabled ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    auto w = Find(hwnd);
    if (!w) return FALSE;
    bool wasDisabled = false;
    {
        std::lock_guard lock(Lock());
        wasDisabled = !w->enabled;
        // Equality means the window is already as wanted: a disabled window has wasDisabled true,
        // and enable FALSE makes !enable true. WM_ENABLE is then not sent.
        if (wasDisabled == !enable) return wasDisabled ? TRUE : FALSE;
        w->enabled = enable != FALSE;
        w->style = enable ? (w->style & ~static_cast<DWORD>(WS_DISABLED)) : (w->style | WS_DISABLED);
    }
    SendMessageW(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    // The result tells whether the window was disabled before, not whether the call succeeded.
    return wasDisabled ? TRUE : FALSE;
}

HWND GetParent(HWND hwnd) {
    auto w = Find(hwnd);
    if (!w) return nullptr;
    std::lock_guard lock(Lock());
    // A top-level window has no parent, so its owner is given in its place: for a dialog, the
    // window it belongs to.
    std::uint32_t v = w->parent ? w->parent : w->owner;
    return FindValue(v) ? HandleOf(v) : nullptr;
}

HWND GetDlgItem(HWND dialog, int id) {
    auto w = Find(dialog);
    if (!w) return nullptr;
    std::lock_guard lock(Lock());
    // Direct children alone are searched, not their children or owned windows.
    std::uint32_t v = Windows().FirstOf(w->children, [id](const Window& c) { return c.id == id; });
    return v ? HandleOf(v) : nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
    auto w = Find(hwnd);
    if (!w) {
        // Zero is also a possible id, so the error is what marks a bad handle.
        SetLastError(kErrorInvalidWindowHandle);
        return 0;
    }
    std::lock_guard lock(Lock());
    return w->id;
}

BOOL ShowWindow(HWND hwnd, int command) {
    auto w = Find(hwnd);
    if (!w) return FALSE;
    // Minimizing is treated as hiding; any other command except SW_HIDE shows the window.
    bool show = command != SW_HIDE && command != SW_MINIMIZE;
    bool activate = command != SW_SHOWNA && command != SW_SHOWNOACTIVATE && command != SW_MINIMIZE;
    bool child = false;
    {
        std::lock_guard lock(Lock());
        child = w->parent != 0;
    }
    // The result is the visibility before the call, so showing a hidden window gives FALSE
    // although it worked.
    return ChangeVisibility(w, show, activate && !child, true) ? TRUE : FALSE;
}

BOOL SetWindowPos(HWND hwnd, HWND, int x, int y, int cx, int cy, UINT flags) {
    auto w = Find(hwnd);
    if (!w) {
        SetLastError(kErrorInvalidWindowHandle);
        return FALSE;
    }
    RECT now{};
    bool moved = false;
    bool child = false;
    {
        std::lock_guard lock(Lock());
        if (w->destroyed) return FALSE;
        child = w->parent != 0;
        RECT old = w->rect;
        now = old;
        // The move keeps the old size and the resize below starts from the new corner, so each
        // flag works alone. A 100 by 50 window moved to (30, 20) with SWP_NOSIZE becomes {30, 20,
        // 130, 70}.
        if (!(flags & SWP_NOMOVE)) now = RECT{x, y, x + Width(old), y + Height(old)};
        if (!(flags & SWP_NOSIZE)) {
            now.right = now.left + std::max(cx, 0);
            now.bottom = now.top + std::max(cy, 0);
        }
        moved = now.left != old.left || now.top != old.top || now.right != old.right || now.bottom != old.bottom;
        if (moved) {
            // The old place must be exposed before the new rectangle is stored, or the area the
            // window leaves would be lost.
            if (w->visible) ExposeLocked(VisibleClipLocked(*w), w->handle);
            w->rect = now;
            if (!(flags & SWP_NOREDRAW)) InvalidateLocked(*w, nullptr, true);
            TraceWindowLocked("move", *w);
        }
        if (!child && !(flags & SWP_NOZORDER)) RaiseLocked(*w);
    }
    bool activate = !(flags & SWP_NOACTIVATE) && !child;
    bool changed = moved;
    // ChangeVisibility returns the earlier visibility, so showing negates it and hiding does not;
    // both are true on a real change. It is told not to notify, so the single message below covers
    // the move and the visibility together.
    if (flags & SWP_SHOWWINDOW) changed |= !ChangeVisibility(w, true, activate, false);
    if (flags & SWP_HIDEWINDOW) changed |= ChangeVisibility(w, false, false, false);
    if (changed) {
        // The caller's flags are passed on, so DefWindowProcW sends WM_SIZE and WM_MOVE according
        // to what was asked, not to what differed.
        WINDOWPOS pos{hwnd, nullptr, now.left, now.top, Width(now), Height(now), flags};
        SendMessageW(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    }
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
    return SetWindowPos(hwnd, nullptr, x, y, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
    auto w = Find(hwnd);
    if (!w || !rect) return FALSE;
    std::lock_guard lock(Lock());
    *rect = ScreenRectLocked(*w);
    return TRUE;
}

// Windows have no frame here, so the client area is the whole rectangle moved to the origin: {10,
// 20, 110, 70} gives {0, 0, 100, 50}.
BOOL GetClientRect(HWND hwnd, LPRECT rect) {
    auto w = Find(hwnd);
    if (!w || !rect) return FALSE;
    std::lock_guard lock(Lock());
    *rect = RECT{0, 0, Width(w->rect), Height(w->rect)};
    return TRUE;
}

HWND GetForegroundWindow() {
    std::lock_guard lock(Lock());
    // The stored handle may name a window that is gone, so it is given out only while the table
    // still knows it.
    return FindValue(TheDesktop().foreground) ? HandleOf(TheDesktop().foreground) : nullptr;
}

HWND GetActiveWindow() { return GetForegroundWindow(); }

HWND SetFocus(HWND hwnd) {
    std::uint32_t old = 0;
    std::uint32_t now = 0;
    {
        std::lock_guard lock(Lock());
        // A stored handle that is no longer live counts as no focus, so no WM_KILLFOCUS goes to
        // it.
        old = FindValue(TheDesktop().focus) ? TheDesktop().focus : 0;
        // A null handle is allowed and takes the focus away from every window.
        if (hwnd) {
            auto w = Find(hwnd);
            if (!w || w->destroying) return nullptr;
            now = w->handle;
        }
        if (old == now) return HandleOf(old);
        TheDesktop().focus = now;
    }
    // The focus has already moved when these go out, so GetFocus in a WM_KILLFOCUS handler gives
    // the new window unless something moved it again.
    if (old) SendMessageW(HandleOf(old), WM_KILLFOCUS, now, 0);
    if (now) SendMessageW(HandleOf(now), WM_SETFOCUS, old, 0);
    return HandleOf(old);
}

HWND GetFocus() {
    std::lock_guard lock(Lock());
    return FindValue(TheDesktop().focus) ? HandleOf(TheDesktop().focus) : nullptr;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
    if (!Find(hwnd)) return FALSE;
    // Goes through the message and not straight to SetTextOf, so a window procedure can see or
    // handle the new text itself.
    return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int count) {
    auto w = Find(hwnd);
    if (!w) {
        // Callers that ignore the result still find a terminated, empty string.
        if (buffer && count > 0) buffer[0] = 0;
        return 0;
    }
    // Another thread's window is read directly, as the real platform does.
    if (!OnCurrentThread(*w)) return CopyText(w, buffer, count);
    return static_cast<int>(SendMessageW(hwnd, WM_GETTEXT, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(buffer)));
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
    HWND item = GetDlgItem(dialog, id);
    return item ? SetWindowTextW(item, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int count) {
    HWND item = GetDlgItem(dialog, id);
    if (!item) {
        if (buffer && count > 0) buffer[0] = 0;
        return 0;
    }
    return static_cast<UINT>(GetWindowTextW(item, buffer, count));
}

LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Recorded before the lookup, so calls for handles that are no longer live are recorded too.
    skv::hooks::RecordDefaultCall({static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(hwnd)), message,
                                   static_cast<std::uintptr_t>(wParam), static_cast<std::intptr_t>(lParam)});
    auto w = Find(hwnd);
    if (!w) return 0;
    switch (message) {
    case WM_NCCREATE:
        return TRUE;
    case WM_SETTEXT:
        SetTextOf(w, reinterpret_cast<LPCWSTR>(lParam));
        return TRUE;
    case WM_GETTEXT:
        return CopyText(w, reinterpret_cast<LPWSTR>(lParam), static_cast<int>(wParam));
    case WM_GETTEXTLENGTH: {
        std::lock_guard lock(Lock());
        return static_cast<LRESULT>(w->text.size());
    }
    case WM_SETFONT: {
        {
            std::lock_guard lock(Lock());
            w->font = reinterpret_cast<HFONT>(wParam);
        }
        // The low word of lParam asks for a redraw. The inner block above has released the lock by
        // now.
        if (LOWORD(static_cast<UINT_PTR>(lParam))) InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    }
    case WM_GETFONT: {
        std::lock_guard lock(Lock());
        return reinterpret_cast<LRESULT>(w->font);
    }
    case WM_ERASEBKGND: {
        // Read without the lock, since a window's class is fixed once the window exists.
        HBRUSH brush = w->windowClass->background;
        // Zero tells the sender that the background was not erased.
        if (!brush) return 0;
        RECT client;
        GetClientRect(hwnd, &client);
        FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
        return 1;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // The empty pair of calls still matters: it validates the window, and without it WM_PAINT
        // would keep coming.
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLORSCROLLBAR: {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetBkColor(dc, RGB(255, 255, 255));
        SetTextColor(dc, RGB(0, 0, 0));
        // A stock brush belongs to the system, so the receiver must not need to free it.
        return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
    }
    case WM_WINDOWPOSCHANGED: {
        const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
        if (!pos) return 0;
        // WM_SIZE and WM_MOVE are derived here, so a procedure that keeps WM_WINDOWPOSCHANGED to
        // itself does not get them from this step.
        if (!(pos->flags & SWP_NOSIZE))
            SendMessageW(hwnd, WM_SIZE, 0, MAKELPARAM(static_cast<WORD>(pos->cx), static_cast<WORD>(pos->cy)));
        // Coordinates are packed into 16 bits each, so an x of -5 travels as 0xFFFB and the
        // receiver has to read it as signed.
        if (!(pos->flags & SWP_NOMOVE))
            SendMessageW(hwnd, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(pos->x), static_cast<WORD>(pos->y)));
        return 0;
    }
    default:
        return 0;
    }
}
