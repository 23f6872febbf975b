// The window table, the class registry and the geometry of the window tree.
#include <algorithm>
#include <cstdio>

#include "core/rect.h"
#include "core/trace.h"
#include "window/internal.h"

namespace skv::wm {

namespace {
// Holds the state the window code shares, which is one lock, one window table and one desktop with
// its classes and z-order, and works out where windows are and how much of them can be seen.
// Functions ending in Locked expect the caller to hold Lock(), and TheDesktop asserts it; handle
// lookups through Find are also made without it. Visibility is found in two steps: the window is
// clipped to its ancestors and the work area, then the top-level windows above it are cut away,
// leaving either several pieces or one rectangle. This counter is per thread, so HeldHere answers
// only for the calling thread.
thread_local int t_lockDepth = 0;
}  // namespace

void DesktopLock::lock() {
    // The mutex is not recursive: a second lock on this thread would wait for itself.
    SKV_ASSERT_LOCK_FREE();
    mutex_.lock();
    ++t_lockDepth;
}

// The lower-case lock and unlock are the names std::lock_guard calls, so the depth is kept right
// by every guard on this type.
void DesktopLock::unlock() {
    SKV_ASSERT_LOCK_HELD();
    --t_lockDepth;
    mutex_.unlock();
}

bool DesktopLock::HeldHere() { return t_lockDepth > 0; }

DesktopLock& Lock() {
    static DesktopLock lock;
    return lock;
}

WindowTable& Windows() {
    static WindowTable table;
    return table;
}

// The low bit is ignored, so 0x40 and 0x41 name the same window. The shared pointer keeps the
// window object alive after the lock is released, even if the window leaves the table meanwhile.
std::shared_ptr<Window> FindValue(std::uint32_t value) { return Windows().Get(value & ~1u); }

// Gives a bare pointer that holds no reference, so it must not be used after the lock is released.
// Use FindValue for anything kept longer.
Window* FindLocked(std::uint32_t value) {
    SKV_ASSERT_LOCK_HELD();
    return Windows().Peek(value & ~1u);
}

std::shared_ptr<Window> Find(HWND hwnd) { return FindValue(HandleValue(hwnd)); }

// Built on the first call. STATIC is put in first, and FindClassLocked relies on finding it at
// index 0.
Desktop& TheDesktop() {
    SKV_ASSERT_LOCK_HELD();
    static Desktop desktop = [] {
        Desktop d;
        auto s = std::make_shared<WindowClass>();
        s->name = u"STATIC";
        s->proc = StaticWndProc;
        d.classes.push_back(std::move(s));
        return d;
    }();
    return desktop;
}

namespace {

// An atom is this base plus the class's index in the desktop's list, so classes must keep their
// positions once registered.
constexpr ATOM kFirstAtom = 0xC000;
constexpr ATOM kStaticOrdinal = 0x0082;

// Folds only a to z; accented and other letters compare exactly.
char16_t Fold(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool SameName(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
               return Fold(x) == Fold(y);
           });
}

}  // namespace

// The name may be a real string or a small integer carried in the pointer, so that test must come
// before the text is read. 0xC002 gives the class at index 2, and an atom beyond the list gives
// null.
std::shared_ptr<const WindowClass> FindClassLocked(LPCWSTR name) {
    auto& classes = TheDesktop().classes;
    if (!name) return nullptr;
    if (IS_INTRESOURCE(name)) {
        auto atom = static_cast<ATOM>(reinterpret_cast<std::uintptr_t>(name));
        if (atom == kStaticOrdinal) return classes[0];
        if (atom >= kFirstAtom && atom - kFirstAtom < static_cast<int>(classes.size())) return classes[atom - kFirstAtom];
        return nullptr;
    }
    std::u16string_view wanted(name);
    for (auto& cls : classes)
        if (SameName(cls->name, wanted)) return cls;
    return nullptr;
}

// The first top-level window becomes the main one and keeps that place until it is gone from the
// table; the next one created then takes over.
void NoteTopLevelCreatedLocked(std::uint32_t value) {
    if (!FindValue(TheDesktop().main)) TheDesktop().main = value;
}

HWND MainWindow() {
    std::lock_guard lock(Lock());
    return FindValue(TheDesktop().main) ? HandleOf(TheDesktop().main) : nullptr;
}

// A window counts as its own ancestor. Values are compared as they are, without dropping the low
// bit, so pass plain window values. A broken parent chain gives false.
bool IsSelfOrAncestorLocked(std::uint32_t ancestor, std::uint32_t window) {
    for (std::uint32_t v = window; v != 0;) {
        if (v == ancestor) return true;
        auto w = FindValue(v);
        if (!w) return false;
        v = w->parent;
    }
    return false;
}

// Gives 0 when the window or one of its ancestors is no longer in the table.
std::uint32_t TopLevelOfLocked(std::uint32_t window) {
    for (std::uint32_t v = window; v != 0;) {
        auto w = FindValue(v);
        if (!w) return 0;
        if (w->parent == 0) return v;
        v = w->parent;
    }
    return 0;
}

// Each rectangle is relative to its parent's corner, so the corners add up: a child at (5, 8) in a
// top-level window at (10, 40) starts at (15, 48). A missing ancestor ends the sum early.
POINT ScreenOriginLocked(const Window& window) {
    POINT p{window.rect.left, window.rect.top};
    for (std::uint32_t v = window.parent; v != 0;) {
        auto w = FindValue(v);
        if (!w) break;
        p.x += w->rect.left;
        p.y += w->rect.top;
        v = w->parent;
    }
    return p;
}

RECT ScreenRectLocked(const Window& window) {
    POINT p = ScreenOriginLocked(window);
    return RECT{p.x, p.y, p.x + (window.rect.right - window.rect.left), p.y + (window.rect.bottom - window.rect.top)};
}

namespace {


// What is left of `r` once `cut` is taken away, as one rectangle: the largest of the bands
// around the cut. Parts that are lost repaint when the covering window goes.
// The window within its ancestors and the work area; empty when it or one of them is hidden.
RECT VisibleBoundsLocked(const Window& window) {
    if (!window.visible || window.destroyed) return RECT{0, 0, 0, 0};
    RECT clip = ScreenRectLocked(window);
    for (std::uint32_t v = window.parent; v != 0;) {
        auto w = FindValue(v);
        // An ancestor that is missing from the table counts as hidden.
        if (!w || !w->visible) return RECT{0, 0, 0, 0};
        clip = Intersect(clip, ScreenRectLocked(*w));
        v = w->parent;
    }
    return Intersect(clip, RECT{0, kWorkTop, kScreenWidth, kScreenHeight});
}

// The bands may overlap at the corners, since only one of them is kept. Taking {20, 0, 100, 70}
// from {0, 0, 100, 100} leaves a bottom band of 3000 pixels and a left one of 2000, so the result
// is {0, 70, 100, 100}. A full cover gives an empty rectangle.
RECT Subtract(const RECT& r, const RECT& cut) {
    RECT c = Intersect(r, cut);
    if (IsEmpty(c)) return r;
    RECT bands[4] = {{r.left, r.top, r.right, c.top},
                     {r.left, c.bottom, r.right, r.bottom},
                     {r.left, r.top, c.left, r.bottom},
                     {c.right, r.top, r.right, r.bottom}};
    RECT best{0, 0, 0, 0};
    for (const RECT& b : bands)
        if (Area(b) > Area(best)) best = b;
    return best;
}

}  // namespace

// Fills `out` with the visible parts in screen coordinates and returns their number. `out` may
// hold at most kMostPieces entries, because the work array has room for four times that many. Only
// top-level windows above this one's are cut away; its own children and siblings are not.
int VisiblePiecesLocked(const Window& window, std::span<RECT> out) {
    if (out.empty()) return 0;
    RECT whole = VisibleBoundsLocked(window);
    if (IsEmpty(whole)) return 0;
    std::size_t count = 0;
    out[count++] = whole;
    std::uint32_t top = TopLevelOfLocked(window.handle);
    auto& order = TheDesktop().zOrder;
    auto at = std::find(order.begin(), order.end(), top);
    // A window whose top level is not in the z-order has nothing known to be above it and keeps
    // its full bounds.
    if (at == order.end()) return static_cast<int>(count);
    for (++at; at != order.end() && count > 0; ++at) {
        auto above = FindValue(*at);
        if (!above || !above->visible) continue;
        const RECT cut = ScreenRectLocked(*above);
        // Each piece the cut touches becomes the up to four pieces around it.
        RECT next[kMostPieces * 4];
        std::size_t n = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const RECT& p = out[i];
            RECT c = Intersect(p, cut);
            if (IsEmpty(c)) {
                next[n++] = p;
                continue;
            }
            // Unlike the bands in Subtract, the side pieces span only the height of the cut, so no
            // two pieces overlap. Cutting {20, 0, 100, 70} from {0, 0, 100, 100} gives {0, 70,
            // 100, 100} and {0, 0, 20, 70}, 4400 pixels in all.
            for (RECT b : {RECT{p.left, p.top, p.right, c.top}, RECT{p.left, c.bottom, p.right, p.bottom},
                           RECT{p.left, c.top, c.left, c.bottom}, RECT{c.right, c.top, p.right, c.bottom}})
                if (!IsEmpty(b)) next[n++] = b;
        }
        // Largest first; beyond the room the smallest are left out.
        std::sort(next, next + n, [](const RECT& a, const RECT& b) { return Area(a) > Area(b); });
        count = std::min(n, out.size());
        std::copy_n(next, count, out.begin());
    }
    return static_cast<int>(count);
}

// The single-rectangle counterpart of VisiblePiecesLocked: each covering window reduces the clip
// to its largest remaining band, and the walk stops once nothing is left.
RECT VisibleClipLocked(const Window& window) {
    RECT clip = VisibleBoundsLocked(window);
    if (IsEmpty(clip)) return clip;
    std::uint32_t top = TopLevelOfLocked(window.handle);
    auto& order = TheDesktop().zOrder;
    auto at = std::find(order.begin(), order.end(), top);
    if (at != order.end())
        for (++at; at != order.end() && !IsEmpty(clip); ++at) {
            auto above = FindValue(*at);
            if (above && above->visible) clip = Subtract(clip, ScreenRectLocked(*above));
        }
    return clip;
}

// The window must already have its class, which is read without a test. Position and size are
// written for "create" and "move" only, the styles for "create" only.
void TraceWindowLocked(const char* op, const Window& window) {
    if (!trace::Enabled()) return;
    trace::Event e("window");
    e.Str("op", op).Num("hwnd", window.handle).Num("parent", window.parent).Num("id", window.id);
    e.Str("class", std::u16string_view(window.windowClass->name)).Str("title", std::u16string_view(window.text));
    bool create = std::string_view(op) == "create";
    if (create || std::string_view(op) == "move") {
        RECT r = ScreenRectLocked(window);
        e.Num("x", r.left).Num("y", r.top).Num("w", r.right - r.left).Num("h", r.bottom - r.top);
    }
    if (create) e.Num("style", window.style).Num("exstyle", window.exStyle);
    e.Emit();
}

}  // namespace skv::wm

// The name has to be a non-empty string, not an atom. The checks run in this order so that the
// first character is read only from a real string pointer.
ATOM RegisterClassW(const WNDCLASSW* windowClass) {
    using namespace skv::wm;
    if (!windowClass || !windowClass->lpfnWndProc || !windowClass->lpszClassName ||
        IS_INTRESOURCE(windowClass->lpszClassName) || !windowClass->lpszClassName[0]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard lock(Lock());
    // Names match without regard to ASCII case, so "static" is refused too. The lock is held from
    // this test to the push, so two threads cannot both add the same name.
    if (FindClassLocked(windowClass->lpszClassName)) {
        SetLastError(kErrorClassAlreadyExists);
        return 0;
    }
    auto cls = std::make_shared<WindowClass>();
    cls->name = windowClass->lpszClassName;
    cls->proc = windowClass->lpfnWndProc;
    cls->background = windowClass->hbrBackground;
    cls->style = windowClass->style;
    cls->icon = windowClass->hIcon;
    cls->instance = windowClass->hInstance;
    auto& list = TheDesktop().classes;
    list.push_back(std::move(cls));
    // The new class is the last in the list: the first one registered after the built-in STATIC
    // has index 1 and gets 0xC001.
    return static_cast<ATOM>(kFirstAtom + list.size() - 1);
}
