// Painting: update regions, WM_PAINT generated when a thread has nothing else to do (parents
// before children, lower windows before higher ones), device contexts for painting, the
// navigation bar, and handing the screen to the display.
#include <algorithm>
#include <array>
#include <atomic>
#include <utility>

#include "core/rect.h"
#include "gdi/dc.h"
#include "gdi/screen_copy.h"
#include "gdi/snapshot.h"
#include "window/internal.h"

namespace skv::wm {
namespace {


// Keeps an update rectangle per window and turns it into painting. InvalidateRect and ExposeLocked
// mark windows and wake their queue, NextPaintLocked makes a WM_PAINT for the first marked window
// it meets, and BeginPaint takes the rectangle, clears the marks and hands out a clipped device
// context. UpdateWindow runs the same paints at once instead of waiting for the queue. IdlePaint
// finishes a round: navigation bar, snapshot, then the display. Window and desktop state is read
// under the desktop lock, while drawing and window procedures run after it is released, because
// the lock is not recursive.
std::atomic<Presenter>& ThePresenter() {
    static std::atomic<Presenter> present{nullptr};
    return present;
}


// The rectangle is in the window's own coordinates and is clipped to it before anything is
// recorded. For a child at (10, 20), the parent's {0, 0, 50, 50} becomes {-10, -20, 40, 30} and is
// then clipped to {0, 0, 40, 30} if the child is that large. A child it does not touch ends the
// descent there.
void InvalidateTreeLocked(Window& w, const RECT& client, bool erase) {
    RECT r = Intersect(client, RECT{0, 0, Width(w.rect), Height(w.rect)});
    if (IsEmpty(r) || w.destroyed) return;
    // The old rectangle stays behind when a paint clears the invalid flag, so it only counts while
    // that flag is set.
    w.update = w.invalid ? Union(w.update, r) : r;
    w.invalid = true;
    w.erase = w.erase || erase;
    // Children are drawn over their parent, so they repaint after it.
    for (std::uint32_t v : w.children) {
        Window* c = FindLocked(v);
        if (c && c->visible) InvalidateTreeLocked(*c, Offset(r, -c->rect.left, -c->rect.top), true);
    }
}

// Searches depth first, a window before its children. Once the search has passed `within`, the
// inside flag stays true for the whole subtree; 0 accepts every window. A window of another queue
// is passed over but its children are still searched, while a hidden one ends its branch. Nothing
// is cleared here, so the same window is found again until BeginPaint or ValidateRect clears it.
bool FindInvalidLocked(const Window& w, const ThreadQueue& q, std::uint32_t within, bool inside, MSG& out) {
    if (!w.visible || w.destroyed) return false;
    inside = inside || within == 0 || within == w.handle;
    if (inside && w.invalid && w.queue.get() == &q) {
        out = MSG{HandleOf(w.handle), WM_PAINT, 0, 0, 0, {0, 0}};
        return true;
    }
    for (std::uint32_t v : w.children) {
        const Window* c = FindLocked(v);
        if (c && FindInvalidLocked(*c, q, within, inside, out)) return true;
    }
    return false;
}

HFONT NavigationFont() {
    static HFONT font = [] {
        LOGFONTW lf{};
        lf.lfHeight = 16;
        lf.lfWeight = FW_BOLD;
        lf.lfPitchAndFamily = FF_SWISS;
        return CreateFontIndirectW(&lf);
    }();
    return font;
}

constexpr COLORREF kBarColor = RGB(0x10, 0x30, 0x70);
constexpr COLORREF kButtonColor = RGB(0x30, 0x60, 0xB0);
constexpr COLORREF kBarText = RGB(0xFF, 0xFF, 0xFF);

// Copies the title and the ok flag under the lock and draws after releasing it. The title is cut
// to 127 characters to leave room for the terminator; with no window in front the bar is filled
// and stays empty.
void PaintNavigationBar() {
    WCHAR title[128];
    std::size_t length = 0;
    bool ok = false;
    {
        std::lock_guard lock(Lock());
        if (auto front = FindValue(TheDesktop().foreground)) {
            length = std::min(front->text.size(), std::size(title) - 1);
            std::copy_n(front->text.data(), length, title);
            ok = front->navigationOk;
        }
    }
    title[length] = 0;
    static HBRUSH bar = CreateSolidBrush(kBarColor);
    static HBRUSH button = CreateSolidBrush(kButtonColor);
    RECT whole{0, 0, kScreenWidth, kNavigationBarHeight};
    HDC dc = gdi::CreateDeviceContext(POINT{0, 0}, whole);
    if (!dc) return;
    FillRect(dc, &whole, bar);
    SelectObject(dc, NavigationFont());
    SetTextColor(dc, kBarText);
    SetBkColor(dc, kBarColor);
    SetBkMode(dc, TRANSPARENT);
    RECT okRect = NavigationOkRect();
    // The title ends 4 pixels before the button when there is one, so that a long title does not
    // run under it.
    RECT text{6, 0, ok ? okRect.left - 4 : kScreenWidth - 6, kNavigationBarHeight};
    DrawTextW(dc, title, static_cast<int>(length), &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    if (ok) {
        FillRect(dc, &okRect, button);
        SetBkColor(dc, kButtonColor);
        DrawTextW(dc, u"ok", 2, &okRect, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    gdi::ReleaseDeviceContext(dc);
}

// The windows of this thread under `hwnd` with an update region, parents first.
void CollectInvalidLocked(const Window& w, const ThreadQueue& q, std::vector<std::uint32_t>& out) {
    if (!w.visible || w.destroyed) return;
    if (w.invalid && w.queue.get() == &q) out.push_back(w.handle);
    for (std::uint32_t v : w.children)
        if (const Window* c = FindLocked(v)) CollectInvalidLocked(*c, q, out);
}

}  // namespace

RECT NavigationOkRect() { return RECT{kScreenWidth - 38, 3, kScreenWidth - 4, kNavigationBarHeight - 3}; }

void MarkNavigationDirtyLocked() { TheDesktop().navigationDirty = true; }

// A null rectangle means the whole window. The wake lets a waiting thread come round to the new
// paint.
void InvalidateLocked(Window& window, const RECT* client, bool erase) {
    InvalidateTreeLocked(window, client ? *client : RECT{0, 0, Width(window.rect), Height(window.rect)}, erase);
    WakeLocked(*window.queue);
}

// Repaints what lies under a screen area that `above` no longer covers. For a child that is the
// parent, whose invalidation also reaches the siblings in that area. For a top-level window it is
// each visible window before it in the z-order, which runs from bottom to top. If `above` is no
// longer in the order, the walk covers the whole list.
void ExposeLocked(const RECT& screen, std::uint32_t above) {
    if (IsEmpty(screen)) return;
    auto w = FindValue(above);
    if (w && w->parent) {
        if (auto parent = FindValue(w->parent)) {
            POINT o = ScreenOriginLocked(*parent);
            RECT local = Offset(screen, -o.x, -o.y);
            InvalidateLocked(*parent, &local, true);
        }
        return;
    }
    auto& order = TheDesktop().zOrder;
    auto end = std::find(order.begin(), order.end(), above);
    for (auto it = order.begin(); it != end; ++it) {
        auto below = FindValue(*it);
        if (!below || !below->visible) continue;
        RECT part = Intersect(screen, ScreenRectLocked(*below));
        if (IsEmpty(part)) continue;
        // Top-level rectangles are already in screen coordinates, so taking off the window's
        // corner is enough: {100, 60, 200, 160} over a window at (40, 30) gives {60, 30, 160,
        // 130}.
        RECT local = Offset(part, -below->rect.left, -below->rect.top);
        InvalidateLocked(*below, &local, true);
    }
}

bool NextPaintLocked(ThreadQueue& queue, HWND filter, MSG& out) {
    // The low bit of the handle is dropped, as in the table lookups, so that it compares equal to
    // the stored window value.
    std::uint32_t within = filter ? (HandleValue(filter) & ~1u) : 0;
    for (std::uint32_t v : TheDesktop().zOrder) {
        const Window* w = FindLocked(v);
        if (w && FindInvalidLocked(*w, queue, within, false, out)) return true;
    }
    return false;
}

void IdlePaint(const std::shared_ptr<ThreadQueue>& queue) {
    bool bar = false;
    bool ui = false;
    bool snapshot = false;
    {
        std::lock_guard lock(Lock());
        // Taking the request and clearing it in one step under the lock means that only one thread
        // writes the snapshot.
        snapshot = std::exchange(TheDesktop().snapshotPending, false);
        auto front = FindValue(TheDesktop().foreground);
        ui = IsUiThreadLocked(*queue);
        // The thread of the window in front draws the bar; with none in front, the UI thread.
        if (TheDesktop().navigationDirty && (front ? front->queue == queue : (ui || !TheDesktop().zOrder.empty()))) {
            // Cleared before the drawing, so a change that arrives while the bar is being drawn
            // marks it again and gets its own repaint.
            TheDesktop().navigationDirty = false;
            bar = true;
        }
    }
    // The bar comes first so that the snapshot and the display both include it. It must also wait
    // for the lock to be released, since PaintNavigationBar takes it again.
    if (bar) PaintNavigationBar();
    if (snapshot) gdi::WriteSnapshotIfSet();
    if (ui) {
        gdi::CopyScreenIfKept();
        if (Presenter present = ThePresenter().load(std::memory_order_acquire)) present();
    }
}

void SetPresenter(Presenter present) { ThePresenter().store(present, std::memory_order_release); }

// Only leaves a request; the next IdlePaint on any thread carries it out, and several requests
// before then give one snapshot.
void SnapshotWhenPainted() {
    std::lock_guard lock(Lock());
    TheDesktop().snapshotPending = true;
}

}  // namespace skv::wm

using namespace skv;
using namespace skv::wm;

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
    std::lock_guard lock(Lock());
    // No window means every top-level window in full, whatever `rect` says, and the navigation bar
    // as well.
    if (!hwnd) {
        for (std::uint32_t v : TheDesktop().zOrder)
            if (auto w = FindValue(v)) InvalidateLocked(*w, nullptr, erase != FALSE);
        MarkNavigationDirtyLocked();
        return TRUE;
    }
    auto w = Find(hwnd);
    if (!w) {
        SetLastError(kErrorInvalidWindowHandle);
        return FALSE;
    }
    InvalidateLocked(*w, rect, erase != FALSE);
    return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
    std::lock_guard lock(Lock());
    auto w = Find(hwnd);
    if (!w) return FALSE;
    // The update region is a single rectangle, so it is dropped whole or not at all. With {10, 10,
    // 50, 50} pending, validating {0, 0, 40, 60} leaves it unchanged because the right edge is not
    // covered.
    if (!rect || (rect->left <= w->update.left && rect->top <= w->update.top && rect->right >= w->update.right &&
                  rect->bottom >= w->update.bottom)) {
        w->invalid = false;
        w->erase = false;
    }
    return TRUE;
}

// Takes the pending update and resets the marks under one lock, so an invalidation that comes
// during the paint leads to another WM_PAINT. rcPaint is the full update rectangle in window
// coordinates, even where other windows hide part of it; only the clip of the device context knows
// about those.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
    auto w = Find(hwnd);
    if (!w || !paint) return nullptr;
    POINT origin{};
    RECT update{};
    bool erase = false;
    // A window with a smaller one above it paints around it, in as many pieces as that takes.
    std::array<RECT, kMostPieces> pieces{};
    std::size_t count = 0;
    {
        std::lock_guard lock(Lock());
        origin = ScreenOriginLocked(*w);
        update = w->invalid ? w->update : RECT{0, 0, 0, 0};
        const RECT wanted = Offset(update, origin.x, origin.y);
        int visible = VisiblePiecesLocked(*w, pieces);
        for (int i = 0; i < visible; ++i) {
            RECT piece = Intersect(pieces[static_cast<std::size_t>(i)], wanted);
            // Compacts the array in place. `count` is never larger than `i`, so no piece is
            // overwritten before it has been read.
            if (!IsEmpty(piece)) pieces[count++] = piece;
        }
        erase = w->erase;
        w->invalid = false;
        w->erase = false;
    }
    // With nothing visible the caller still gets a device context, one with an empty clip, so its
    // paint code runs as usual and draws nothing.
    HDC dc = count ? gdi::CreateDeviceContext(origin, pieces[0], std::span<const RECT>(pieces.data() + 1, count - 1))
                   : gdi::CreateDeviceContext(origin, RECT{0, 0, 0, 0});
    *paint = PAINTSTRUCT{};
    paint->hdc = dc;
    paint->rcPaint = update;
    // Sent with the lock released because the handler may call back into functions that take it.
    // fErase tells the caller to erase for itself when the handler returned 0.
    if (dc && erase) paint->fErase = SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
    return dc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* paint) {
    if (!paint || !paint->hdc) return FALSE;
    return gdi::ReleaseDeviceContext(paint->hdc) ? TRUE : FALSE;
}

// Without a window the clip is the whole screen, navigation bar included. With one it is the
// single rectangle from VisibleClipLocked, so a partly covered window may get less here than the
// pieces BeginPaint gives it.
HDC GetDC(HWND hwnd) {
    if (!hwnd) return gdi::CreateDeviceContext(POINT{0, 0}, RECT{0, 0, kScreenWidth, kScreenHeight});
    auto w = Find(hwnd);
    if (!w) return nullptr;
    POINT origin{};
    RECT clip{};
    {
        std::lock_guard lock(Lock());
        origin = ScreenOriginLocked(*w);
        clip = VisibleClipLocked(*w);
    }
    return gdi::CreateDeviceContext(origin, clip);
}

int ReleaseDC(HWND, HDC dc) { return gdi::ReleaseDeviceContext(dc) ? 1 : 0; }

// Paints the invalid windows of the calling thread in this subtree without going through the
// message queue.
BOOL UpdateWindow(HWND hwnd) {
    auto w = Find(hwnd);
    if (!w) return FALSE;
    const auto& self = CurrentQueue();
    std::vector<std::uint32_t> invalid;
    {
        std::lock_guard lock(Lock());
        CollectInvalidLocked(*w, *self, invalid);
    }
    // Handles are kept instead of pointers, and each is looked up and tested again, because an
    // earlier WM_PAINT in this loop may have destroyed or validated a later window.
    for (std::uint32_t v : invalid) {
        auto target = FindValue(v);
        if (!target) continue;
        bool still = false;
        {
            std::lock_guard lock(Lock());
            still = target->invalid;
        }
        if (still) CallProc(target, WM_PAINT, 0, 0);
    }
    // Brings the bar and the display up to date now, as the caller may not return to its message
    // loop for a while.
    IdlePaint(self);
    return TRUE;
}
