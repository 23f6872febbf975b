// Placeholders until the window manager lands.
#include "platform/window.h"

// Gives the window, message and painting calls bodies that do nothing, so callers link and run
// with no window ever existing. Creation and lookup yield null, state changes and queries report
// FALSE or zero, and nothing is remembered between calls. The rectangle getters leave the caller's
// RECT as it was, so the result must be looked at first. A message loop built on these calls ends
// at its first retrieval.
ATOM RegisterClassW(const WNDCLASSW*) { return 0; }
HWND CreateWindowExW(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE, LPVOID) {
    return nullptr;
}
BOOL DestroyWindow(HWND) { return FALSE; }
BOOL IsWindow(HWND) { return FALSE; }
BOOL IsWindowVisible(HWND) { return FALSE; }
BOOL IsWindowEnabled(HWND) { return FALSE; }
BOOL EnableWindow(HWND, BOOL) { return FALSE; }
HWND GetParent(HWND) { return nullptr; }
HWND GetDlgItem(HWND, int) { return nullptr; }
int GetDlgCtrlID(HWND) { return 0; }
BOOL ShowWindow(HWND, int) { return FALSE; }
BOOL UpdateWindow(HWND) { return FALSE; }
BOOL MoveWindow(HWND, int, int, int, int, BOOL) { return FALSE; }
BOOL SetWindowPos(HWND, HWND, int, int, int, int, UINT) { return FALSE; }
BOOL GetWindowRect(HWND, LPRECT) { return FALSE; }
BOOL GetClientRect(HWND, LPRECT) { return FALSE; }
LRESULT DefWindowProcW(HWND, UINT, WPARAM, LPARAM) { return 0; }
HWND GetForegroundWindow() { return nullptr; }
HWND SetFocus(HWND) { return nullptr; }
HWND GetFocus() { return nullptr; }
HWND GetActiveWindow() { return nullptr; }
BOOL SetWindowTextW(HWND, LPCWSTR) { return FALSE; }
int GetWindowTextW(HWND, LPWSTR buffer, int count) {
    // The terminator is written only where there is room for one, so callers that ignore the
    // result still read an empty string.
    if (buffer && count > 0) buffer[0] = 0;
    return 0;
}
BOOL SetDlgItemTextW(HWND, int, LPCWSTR) { return FALSE; }
UINT GetDlgItemTextW(HWND, int, LPWSTR buffer, int count) {
    if (buffer && count > 0) buffer[0] = 0;
    return 0;
}
LRESULT SendMessageW(HWND, UINT, WPARAM, LPARAM) { return 0; }
BOOL PostMessageW(HWND, UINT, WPARAM, LPARAM) { return FALSE; }
void PostQuitMessage(int) {}
BOOL GetMessageW(LPMSG msg, HWND, UINT, UINT) {
    // The message agrees with the FALSE below, which is how GetMessage reports a quit, so code
    // that looks at either one stops.
    if (msg) *msg = MSG{nullptr, WM_QUIT, 0, 0, 0, {0, 0}};
    return FALSE;
}
BOOL TranslateMessage(const MSG*) { return FALSE; }
LRESULT DispatchMessageW(const MSG*) { return 0; }
BOOL IsDialogMessageW(HWND, LPMSG) { return FALSE; }
BOOL InvalidateRect(HWND, const RECT*, BOOL) { return FALSE; }
BOOL ValidateRect(HWND, const RECT*) { return FALSE; }
HDC BeginPaint(HWND, PAINTSTRUCT*) { return nullptr; }
BOOL EndPaint(HWND, const PAINTSTRUCT*) { return FALSE; }
HDC GetDC(HWND) { return nullptr; }
int ReleaseDC(HWND, HDC) { return 0; }
SHORT GetKeyState(int) { return 0; }
