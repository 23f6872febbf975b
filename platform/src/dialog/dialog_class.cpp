/*
 * Provides the default dialog window class and the helpers that go with it. A message goes first
 * to the dialog procedure in the window's DialogState, and to the default handling when that
 * procedure answers zero or there is none. The state hangs on the window manager's window object
 * under wm::Lock, and is attached from the creation parameter before the first creation message is
 * passed on.
 */
#include <mutex>

#include "dialog/dialog_manager.h"
#include "window/wm.h"

namespace skv::dialog {
namespace {

// Messages whose answer is the dialog procedure's own result rather than TRUE.
bool AnswersWithValue(UINT message) {
    // Relies on the colour messages being numbered in one run, from WM_CTLCOLORMSGBOX (0x0132) to
    // WM_CTLCOLORSTATIC (0x0138).
    return message == WM_INITDIALOG || message == WM_GETDLGCODE ||
           (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC);
}

void Attach(HWND hwnd, const CREATESTRUCTW* create) {
    auto window = wm::Find(hwnd);
    if (!window || !create || !create->lpCreateParams) return;
    auto* state = static_cast<DialogState*>(create->lpCreateParams);
    std::lock_guard lock(wm::Lock());
    // Runs for both WM_NCCREATE and WM_CREATE; the second finds the state in place. The window now
    // shares ownership with the function that runs the dialog.
    if (!window->dialog) window->dialog = state->shared_from_this();
}

LRESULT DefaultDialogHandling(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE:
            // As pressing Cancel: the dialog procedure decides whether that ends the dialog.
            PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
            return 0;
        case WM_COMMAND:
            return 0;
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC: {
            HDC dc = reinterpret_cast<HDC>(wParam);
            SetTextColor(dc, RGB(0, 0, 0));
            SetBkColor(dc, RGB(255, 255, 255));
            return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
        }
        case WM_GETDLGCODE:
            return 0;
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

LRESULT CALLBACK DialogWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE || message == WM_CREATE)
        Attach(hwnd, reinterpret_cast<const CREATESTRUCTW*>(lParam));
    // This copy keeps the state alive through the call, even if the procedure destroys the window.
    auto state = StateOf(hwnd);
    if (state && state->proc) {
        // Nonzero means handled. A colour message must hand back the brush itself; for a message
        // such as WM_COMMAND the sender just gets 0.
        if (INT_PTR handled = state->proc(hwnd, message, wParam, lParam))
            return AnswersWithValue(message) ? handled : 0;
    }
    return DefaultDialogHandling(hwnd, message, wParam, lParam);
}

}  // namespace

std::shared_ptr<DialogState> StateOf(HWND hwnd) {
    auto window = wm::Find(hwnd);
    if (!window) return nullptr;
    std::lock_guard lock(wm::Lock());
    // Copied under the lock; the caller's reference then needs none. A window without a state
    // gives null.
    return std::static_pointer_cast<DialogState>(window->dialog);
}

LPCWSTR DialogClassName() {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DialogWindowProc;
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = u"Dialog";
        RegisterClassW(&wc);
    });
    return u"Dialog";
}

bool PreviewModalKey(HWND box, MSG& msg) {
    switch (msg.message) {
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_CHAR:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
            break;
        default:
            return false;
    }
    if (TopLevelOf(msg.hwnd) != box) return true;  // the owner is disabled: it gets nothing
    if (msg.message == WM_KEYDOWN && (msg.wParam == VK_RETURN || msg.wParam == VK_ESCAPE)) {
        // Goes to the box itself, whichever of its controls has the focus. True tells the loop
        // that the message is used up.
        SendMessageW(box, WM_COMMAND, MAKEWPARAM(msg.wParam == VK_RETURN ? IDOK : IDCANCEL, 0), 0);
        return true;
    }
    // Their characters were the commands above.
    return msg.message == WM_CHAR && (msg.wParam == u'\r' || msg.wParam == 0x1B);
}

HWND TopLevelOf(HWND hwnd) {
    auto window = wm::Find(hwnd);
    // The limit ends the walk should the parents form a ring. The answer is then null, as it is
    // when a window on the way up has gone.
    for (int depth = 0; window && depth < 64; ++depth) {
        std::uint32_t parent;
        {
            std::lock_guard lock(wm::Lock());
            parent = window->parent;
        }
        if (parent == 0) return wm::HandleOf(window->handle);
        window = wm::Find(wm::HandleOf(parent));
    }
    return nullptr;
}

int MulDiv(int a, int b, int c) {
    if (c == 0) return -1;
    // The product of two ints fits in 64 bits, so it cannot overflow. The division runs on
    // magnitudes and the sign is put back last: for -5 * 1 / 2, (5 + 1) / 2 is 3, giving -3, where
    // adding half to the signed value would give -2.
    long long n = static_cast<long long>(a) * b;
    bool negative = (n < 0) != (c < 0);
    unsigned long long un = static_cast<unsigned long long>(n < 0 ? -n : n);
    // Widened before the sign is turned, since the lowest int cannot be negated as an int.
    unsigned long long uc = static_cast<unsigned long long>(c < 0 ? -static_cast<long long>(c) : c);
    long long q = static_cast<long long>((un + uc / 2) / uc);
    return static_cast<int>(negative ? -q : q);
}

}  // namespace skv::dialog
