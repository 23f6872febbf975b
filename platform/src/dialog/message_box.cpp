/*
 * Answers a message box call in one of two ways. When modal boxes are switched on or the active
 * display shows a screen, it lays out a fixed-width popup, disables the owner and runs a modal
 * loop until the box is answered; otherwise it writes caption and text as one log line and returns
 * at once. The box's state sits on the stack of the function that runs the loop: the window
 * procedure reaches it through the window and only sets its `ended` flag, which the loop polls.
 * The window must therefore be gone before that function returns.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "core/displays.h"
#include "core/handles.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/trace.h"
#include "dialog/dialog_manager.h"
#include "display/backend.h"
#include "gdi/font.h"
#include "text/utf.h"
#include "window/wm.h"

namespace skv::dialog {
namespace {

// Set by SetModalMessageBoxes and read once per MessageBoxW call, so a change affects later calls
// and not a box already open.
std::atomic<bool>& Modal() {
    static std::atomic<bool> modal{false};
    return modal;
}

// The box's layout, in its client coordinates.
constexpr int kBoxWidth = 224;
constexpr int kMargin = 8;
constexpr int kIconSize = 32;
constexpr int kButtonWidth = 64;
constexpr int kButtonHeight = 22;

// A dialog of the platform's own: EndDialog works on it as on any dialog.
struct BoxState : DialogState {
    std::u16string text;
    UINT type = 0;
    RECT textRect{};
    RECT button{};
};

// Bits 4 to 7 of the type: 0x31 gives 0x30, the exclamation icon. Zero means no icon; layout and
// painting both test this, so the space reserved and the icon drawn agree.
UINT IconOf(UINT type) { return type & 0xF0; }

void FillDisc(HDC dc, int left, int top, int size, HBRUSH brush) {
    // One span per row: no ellipse primitive is needed for a small round badge.
    const int r2 = (size / 2) * (size / 2);
    for (int row = 0; row < size; ++row) {
        // Doubling keeps the centre of an even size in whole numbers. For size 32, row 0 has dy =
        // -31 and half stops at 3, a span 8 pixels wide; row 15 has dy = -1 and half reaches 15,
        // the full 32.
        int dy = 2 * row + 1 - size;  // twice the distance from the centre
        int half = 0;
        while ((2 * half + 2) * (2 * half + 2) + dy * dy <= 4 * r2) ++half;
        RECT span{left + size / 2 - half - 1, top + row, left + size / 2 + half + 1, top + row + 1};
        FillRect(dc, &span, brush);
    }
}

void DrawTypeIcon(HDC dc, UINT icon, int left, int top) {
    // Blue with an "i" also serves icon values without a case of their own; the question mark
    // keeps the blue.
    COLORREF colour = RGB(0, 90, 200);
    LPCWSTR mark = u"i";
    switch (icon) {
        case MB_ICONHAND: colour = RGB(200, 0, 0), mark = u"X"; break;
        case MB_ICONQUESTION: mark = u"?"; break;
        case MB_ICONEXCLAMATION: colour = RGB(230, 180, 0), mark = u"!"; break;
        default: break;
    }
    HBRUSH brush = CreateSolidBrush(colour);
    FillDisc(dc, left, top, kIconSize, brush);
    DeleteObject(brush);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    RECT r{left, top, left + kIconSize, top + kIconSize};
    DrawTextW(dc, mark, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

// Right and bottom are exclusive, so all four one-pixel strips lie inside `r`.
void Frame(HDC dc, const RECT& r, HBRUSH brush) {
    RECT edges[4] = {{r.left, r.top, r.right, r.top + 1},
                     {r.left, r.bottom - 1, r.right, r.bottom},
                     {r.left, r.top, r.left + 1, r.bottom},
                     {r.right - 1, r.top, r.right, r.bottom}};
    for (const RECT& e : edges) FillRect(dc, &e, brush);
}

// Only the box's own procedure asks, so the state is known to be a box's.
BoxState* StateOfBox(HWND hwnd) { return static_cast<BoxState*>(StateOf(hwnd).get()); }

// Closing and answering only set `ended`. WM_CLOSE is kept from DefWindowProcW, which would
// destroy the window before RunBox has enabled the owner again.
LRESULT CALLBACK MessageBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE: {
            auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            auto* state = static_cast<BoxState*>(create->lpCreateParams);
            if (auto window = wm::Find(hwnd)) {
                // The lock covers just this assignment and is released before the child windows
                // are created. The pointer becomes a DialogState* before its type is erased,
                // because StateOfBox casts down from that base.
                std::lock_guard lock(wm::Lock());
                // Not owned: the box's state lives on MessageBoxW's stack, longer than the window.
                window->dialog = std::shared_ptr<void>(std::shared_ptr<void>(), static_cast<DialogState*>(state));
            }
            // Text and button caption are labels, so every display shows them as text: the
            // terminal writes labels' texts into its cells.
            const RECT& t = state->textRect;
            CreateWindowExW(0, u"STATIC", state->text.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, t.left,
                            t.top, t.right - t.left, t.bottom - t.top, hwnd, nullptr, nullptr, nullptr);
            const RECT& b = state->button;
            const int lineHeight = gdi::DialogBaseUnits(nullptr).cy;
            // Centres the caption vertically: a 22-pixel button and a 16-pixel line give 3. At
            // least 1, so that the label never covers the frame painted around the button.
            const int inset = std::max(1, (b.bottom - b.top - lineHeight) / 2);
            CreateWindowExW(0, u"STATIC", u"OK", WS_CHILD | WS_VISIBLE | SS_CENTER | SS_NOPREFIX, b.left + 1,
                            b.top + inset, b.right - b.left - 2, b.bottom - b.top - inset - 1, hwnd, nullptr, nullptr,
                            nullptr);
            return 0;
        }
        case WM_COMMAND:
            if (BoxState* state = StateOfBox(hwnd); state && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL))
                state->ended.store(true);
            return 0;
        case WM_CLOSE:
            if (BoxState* state = StateOfBox(hwnd)) state->ended.store(true);
            return 0;
        case WM_LBUTTONUP: {
            BoxState* state = StateOfBox(hwnd);
            // The coordinates are signed 16-bit values: 0xFFFF is -1, left of the client area, not
            // 65535.
            POINT p{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
            if (state && p.x >= state->button.left && p.x < state->button.right && p.y >= state->button.top &&
                p.y < state->button.bottom)
                state->ended.store(true);
            return 0;
        }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            // BeginPaint and EndPaint run even without a state; otherwise the area would stay
            // invalid and WM_PAINT would keep coming.
            HDC dc = BeginPaint(hwnd, &ps);
            if (BoxState* state = StateOfBox(hwnd)) {
                RECT client{};
                GetClientRect(hwnd, &client);
                HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
                Frame(dc, client, black);
                if (UINT icon = IconOf(state->type)) DrawTypeIcon(dc, icon, kMargin, kMargin);
                Frame(dc, state->button, black);
            }
            EndPaint(hwnd, &ps);
            return 0;
        }
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

LPCWSTR BoxClassName() {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = MessageBoxProc;
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = u"MessageBox";
        RegisterClassW(&wc);
    });
    return u"MessageBox";
}

// Lays the box out for its text and returns its window rectangle on the screen.
RECT Layout(BoxState& state) {
    // With an icon the text starts at 48 and is 168 wide; without one it starts at 8 and is 208
    // wide.
    const int textLeft = kMargin + (IconOf(state.type) ? kIconSize + kMargin : 0);
    const int textWidth = kBoxWidth - kMargin - textLeft;
    RECT measure{0, 0, textWidth, 0};
    HDC dc = GetDC(nullptr);
    if (dc) {
        DrawTextW(dc, state.text.c_str(), -1, &measure, DT_LEFT | DT_WORDBREAK | DT_NOPREFIX | DT_CALCRECT);
        ReleaseDC(nullptr, dc);
    }
    int textHeight = measure.bottom - measure.top;
    // Without a DC the measured height stays zero; one line is reserved then.
    if (textHeight <= 0) textHeight = gdi::DialogBaseUnits(nullptr).cy;
    const int contentHeight = std::max(textHeight, IconOf(state.type) ? kIconSize : 0);
    state.textRect = RECT{textLeft, kMargin, textLeft + textWidth, kMargin + contentHeight};
    // An icon beside 16 pixels of text gives a content height of 32, the button's top at 48 and a
    // box 78 high.
    const int buttonTop = kMargin + contentHeight + kMargin;
    state.button = RECT{(kBoxWidth - kButtonWidth) / 2, buttonTop, (kBoxWidth + kButtonWidth) / 2,
                        buttonTop + kButtonHeight};
    const int height = std::min(buttonTop + kButtonHeight + kMargin, kScreenHeight - kNavigationBarHeight);
    const int left = (kScreenWidth - kBoxWidth) / 2;
    // Centred in the area below the navigation bar. The cap on `height` keeps this from rising
    // into the bar.
    const int top = kNavigationBarHeight + (kScreenHeight - kNavigationBarHeight - height) / 2;
    return RECT{left, top, left + kBoxWidth, top + height};
}

int RunBox(HWND owner, const std::u16string& text, LPCWSTR caption, UINT type) {
    BoxState state;
    state.text = text;
    state.type = type;
    RECT at = Layout(state);
    owner = TopLevelOf(owner);
    // Remembered so that an owner somebody else had disabled, such as one under another modal
    // dialog, stays disabled afterwards.
    const bool ownerWasEnabled = owner && IsWindowEnabled(owner);
    if (ownerWasEnabled) EnableWindow(owner, FALSE);
    HWND box = CreateWindowExW(0, BoxClassName(), caption, WS_POPUP, at.left, at.top, at.right - at.left,
                               at.bottom - at.top, owner, nullptr, nullptr, &state);
    if (box) {
        wm::SetNavigationOk(box, true);
        ShowWindow(box, SW_SHOW);
        wm::SetForeground(box);
        // Also ends when the box or its owner is destroyed from elsewhere, since no answer could
        // come then.
        wm::RunModalLoop([&] { return state.ended.load() || !IsWindow(box) || (owner && !IsWindow(owner)); },
                         [&](MSG& msg) { return PreviewModalKey(box, msg); });
    }
    // Enabled before the box is destroyed, so that activation can go back to the owner instead of
    // another window.
    if (ownerWasEnabled) EnableWindow(owner, TRUE);
    if (box && IsWindow(box)) DestroyWindow(box);
    if (owner && IsWindow(owner)) wm::SetForeground(owner);
    // Every way of ending counts as OK, Cancel and closing included; 0 means that the window could
    // not be created.
    return box ? IDOK : 0;
}

// One line: line breaks in the text would split it. A caption that ends in a colon (a port
// name) needs none added.
std::string OneLine(std::u16string_view caption, std::u16string_view text) {
    std::string line = text::ToUtf8(caption);
    // "COM1:" and "busy" give "COM1: busy"; "Error" and "busy" give "Error: busy".
    line += (!caption.empty() && caption.back() == u':') ? " " : ": ";
    line += text::ToUtf8(text);
    // Working on bytes is sound here: in UTF-8 the bytes of a multi-byte character are all 0x80 or
    // above, so none equals a line break. A CR LF pair becomes two spaces.
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    return line;
}

}  // namespace

void SetModalMessageBoxes(bool modal) { Modal().store(modal); }

// False before a backend is running, so early boxes go to the log unless modal boxes are switched
// on.
bool DisplayShowsBoxes() {
    const display::Backend* active = display::Active();
    return active && displays::ShowsScreen(active->Kind());
}

}  // namespace skv::dialog

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    using namespace skv;
    std::u16string body = text ? text : u"";
    std::u16string title = caption ? caption : u"Error";  // the platform's caption when none is given
    // Trace and hook come before the choice, so a box is recorded whether it is shown or logged,
    // and before anything waits for an answer.
    trace::Event("msgbox").Str("text", body).Str("caption", title).Num("type", type).Emit();
    hooks::RecordMessageBox({body, title, type, HandleValue(owner)});
    if (!dialog::Modal().load() && !dialog::DisplayShowsBoxes()) {
        UINT icon = type & 0xF0u;  // the icon bits
        log::Line(icon == MB_ICONERROR ? log::Priority::Error
                  : icon == MB_ICONWARNING ? log::Priority::Warning
                                           : log::Priority::Notice,
                  dialog::OneLine(title, body));
        // Returned without waiting, whichever buttons `type` asks for.
        return IDOK;
    }
    return dialog::RunBox(owner, body, title.c_str(), type);
}
