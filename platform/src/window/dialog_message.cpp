// IsDialogMessageW: the keys a dialog takes for itself, for loops that run a modeless dialog.
#include "window/internal.h"

BOOL IsDialogMessageW(HWND dialog, LPMSG msg) {
    using namespace skv;
    using namespace skv::wm;
    if (!msg || !dialog || !Find(dialog)) return FALSE;
    {
        std::lock_guard lock(Lock());
        // Messages for windows outside the dialog are left to the caller. The lock ends with this
        // block because the calls below run window procedures.
        if (!msg->hwnd || !IsSelfOrAncestorLocked(HandleValue(dialog) & ~1u, HandleValue(msg->hwnd) & ~1u)) return FALSE;
    }
    bool enter = msg->wParam == VK_RETURN;
    bool escape = msg->wParam == VK_ESCAPE;
    switch (msg->message) {
    case WM_KEYDOWN:
        if (enter || escape) {
            SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(enter ? IDOK : IDCANCEL, 0), 0);
            return TRUE;
        }
        break;
    case WM_CHAR:
        // WM_KEYDOWN already sent the command, so the key's character and release are swallowed.
        if (msg->wParam == u'\r' || msg->wParam == 0x1B) return TRUE;
        break;
    case WM_KEYUP:
        if (enter || escape) return TRUE;
        break;
    default:
        break;
    }
    // Other messages are dispatched here, and TRUE tells the caller not to dispatch them again.
    TranslateMessage(msg);
    DispatchMessageW(msg);
    return TRUE;
}
