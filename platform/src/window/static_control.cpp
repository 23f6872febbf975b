// The STATIC control: a label or an icon that asks its parent for its colours at every paint.
#include <algorithm>
#include <atomic>
#include <cstdio>

#include "core/trace.h"
#include "gdi/text_fit.h"
#include "window/internal.h"

namespace skv::wm {
namespace {

// A tenth of the status lines' 20 pixels: still the same face to the eye.
constexpr int kMostSmaller = 2;

// The low five bits of the style are one value, not separate flags, hence the mask and the switch.
// DT_VCENTER works only on a single line, so SS_CENTERIMAGE has to give up word wrapping: with
// SS_RIGHT it yields expanded tabs, right, vertically centred and single line.
UINT TextFormat(DWORD style) {
    UINT format = DT_WORDBREAK | DT_EXPANDTABS;
    switch (style & 0x1F) {
    case SS_CENTER:
        format |= DT_CENTER;
        break;
    case SS_RIGHT:
        format |= DT_RIGHT;
        break;
    default:
        format |= DT_LEFT;
        break;
    }
    if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
    if (style & SS_CENTERIMAGE) format = (format & ~static_cast<UINT>(DT_WORDBREAK)) | DT_VCENTER | DT_SINGLELINE;
    return format;
}

// Six digits and the terminator fill the array exactly. Red comes first: RGB(0x10, 0x30, 0x70)
// gives "103070".
void Hex(char (&out)[7], COLORREF color) {
    std::snprintf(out, sizeof out, "%02X%02X%02X", GetRValue(color), GetGValue(color), GetBValue(color));
}

std::atomic<PaintObserver>& ThePaintObserver() {
    static std::atomic<PaintObserver> observer{nullptr};
    return observer;
}

// Copies what it needs under the lock, asks the parent for a brush, fills, draws, and then records
// what was shown for ReadShownLabels, the observer and the trace. The shared pointer keeps the
// window object usable even if the parent's handler destroys the control.
void Paint(HWND hwnd) {
    auto w = Find(hwnd);
    if (!w) return;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (!dc) return;
    // Labels are short; the copy stays on the stack.
    WCHAR text[256];
    std::size_t length = 0;
    DWORD style = 0;
    HFONT font = nullptr;
    HICON icon = nullptr;
    int id = 0;
    std::uint32_t parent = 0;
    RECT client{};
    {
        std::lock_guard lock(Lock());
        // Text beyond 255 characters is neither drawn nor recorded as shown.
        length = std::min(w->text.size(), std::size(text) - 1);
        std::copy_n(w->text.data(), length, text);
        style = w->style;
        font = w->font;
        icon = w->icon;
        id = w->id;
        parent = w->parent;
        client = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    }
    text[length] = 0;
    HBRUSH brush = nullptr;
    // Must come before the drawing and outside the lock: the parent's handler may set the text and
    // background colours on this device context as well as return a brush. With no parent or no
    // brush, the default procedure supplies one.
    if (parent)
        brush = reinterpret_cast<HBRUSH>(SendMessageW(HandleOf(parent), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                                      reinterpret_cast<LPARAM>(hwnd)));
    if (!brush)
        brush = reinterpret_cast<HBRUSH>(
            DefWindowProcW(hwnd, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd)));
    FillRect(dc, &client, brush);
    gdi::TextFit fit;
    if ((style & 0x1F) == SS_ICON) {
        if (icon) DrawIcon(dc, 0, 0, icon);
    } else if (length > 0) {
        const UINT format = TextFormat(style);
        HFONT used = font;
        fit = gdi::FitText(used, text, static_cast<int>(length), client, format);
        // A value that would lose its end to the label's edge is drawn a pixel or two smaller
        // instead; the label's own font is kept whenever the text fits it.
        for (int smaller = 1; fit.clipped && smaller <= kMostSmaller; ++smaller) {
            HFONT candidate = gdi::SmallerFont(font, smaller);
            if (!candidate) break;
            gdi::TextFit tried = gdi::FitText(candidate, text, static_cast<int>(length), client, format);
            // A smaller font is taken only if the whole text fits with it. If none does, the label
            // keeps its own font and `fit` still says clipped.
            if (!tried.clipped) {
                used = candidate;
                fit = tried;
            }
        }
        if (used) SelectObject(dc, used);
        DrawTextW(dc, text, static_cast<int>(length), &client, format);
    }
    {
        std::lock_guard lock(Lock());
        w->shownText.assign(text, length);
        // Read back from the device context, since the parent may have chosen the colours while
        // answering WM_CTLCOLORSTATIC.
        w->shownFg = GetTextColor(dc);
        w->shownBg = GetBkColor(dc);
    }
    // Called with the lock released, so an observer may use functions that take it.
    if (PaintObserver observer = ThePaintObserver().load(std::memory_order_acquire))
        observer(w->handle, std::u16string_view(text, length), GetTextColor(dc), GetBkColor(dc));
    if (trace::Enabled()) {
        char fg[7];
        char bg[7];
        Hex(fg, GetTextColor(dc));
        Hex(bg, GetBkColor(dc));
        trace::Event("paint")
            .Num("hwnd", w->handle)
            .Num("id", id)
            .Str("text", std::u16string_view(text, length))
            .Str("fg", std::string_view(fg))
            .Str("bg", std::string_view(bg))
            .Num("lines", fit.lines)
            .Bool("clipped", fit.clipped)
            .Emit();
    }
    EndPaint(hwnd, &ps);
}

}  // namespace

void SetPaintObserver(PaintObserver observer) { ThePaintObserver().store(observer, std::memory_order_release); }

// Lists the visible text labels directly under the main window, not deeper ones. Text and colours
// are those of the last paint, so a label changed since then still shows its old text here.
void ReadShownLabels(std::vector<labels::ShownLabel>& out) {
    out.clear();
    std::lock_guard lock(Lock());
    auto main = FindValue(TheDesktop().main);
    if (!main) return;
    for (std::uint32_t v : main->children) {
        auto c = FindValue(v);
        if (!c || c->destroyed || !c->visible || !c->isStatic || (c->style & 0x1F) == SS_ICON) continue;
        out.push_back({c->id, ScreenRectLocked(*c), c->style, c->shownFg, c->shownBg, c->shownText});
    }
}

LRESULT CALLBACK StaticWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SETTEXT: {
        // The default procedure handles the new text first; the repaint is requested after it.
        LRESULT result = DefWindowProcW(hwnd, message, wParam, lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return result;
    }
    case STM_SETICON: {
        auto w = Find(hwnd);
        if (!w) return 0;
        HICON old = nullptr;
        {
            std::lock_guard lock(Lock());
            old = w->icon;
            w->icon = reinterpret_cast<HICON>(wParam);
        }
        InvalidateRect(hwnd, nullptr, TRUE);
        return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETICON: {
        auto w = Find(hwnd);
        if (!w) return 0;
        std::lock_guard lock(Lock());
        return reinterpret_cast<LRESULT>(w->icon);
    }
    case WM_ERASEBKGND:
        return 1;  // the paint fills the control with its parent's brush
    case WM_PAINT:
        Paint(hwnd);
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

}  // namespace skv::wm
