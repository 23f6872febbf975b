#include "platform.h"
#include "window/wm.h"

BOOL SHInitDialog(PSHINITDLGINFO info) {
    if (!info || !(info->dwMask & SHIDIM_FLAGS)) return FALSE;
    HWND dialog = info->hDlg;
    if (!IsWindow(dialog)) return FALSE;
    // Without a menu bar or an input panel, the dialog's part of the screen is the whole work area.
    if (info->dwFlags & (SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_SIZEDLG | SHIDIF_FULLSCREENNOMENUBAR))
        MoveWindow(dialog, 0, kNavigationBarHeight, kScreenWidth, kScreenHeight - kNavigationBarHeight, TRUE);
    if (info->dwFlags & SHIDIF_DONEBUTTON) skv::wm::SetNavigationOk(dialog, true);
    // SHIDIF_SIPDOWN: there is no input panel to lower.
    return TRUE;
}

BOOL SHHandleWMActivate(HWND hwnd, WPARAM wParam, LPARAM, SHACTIVATEINFO* info, DWORD) {
    if (!info || info->cbSize != sizeof(SHACTIVATEINFO)) return FALSE;
    if (LOWORD(wParam) == WA_INACTIVE) {
        // Remember where the keyboard was, for the window's next activation.
        HWND focus = GetFocus();
        HWND top = focus;
        while (top && top != hwnd) top = GetParent(top);
        info->hwndLastFocus = top ? focus : hwnd;
        info->fSipOnDeactivation = 0;
        info->fActive = 0;
    } else {
        info->fActive = 1;
    }
    info->fSipUp = 0;  // no input panel is ever up
    return TRUE;
}

BOOL SHHandleWMSettingChange(HWND, WPARAM, LPARAM, SHACTIVATEINFO* info) {
    if (!info || info->cbSize != sizeof(SHACTIVATEINFO)) return FALSE;
    info->fSipUp = 0;
    return TRUE;
}
