#include "platform/window.h"

HWND FindWindowW(LPCWSTR, LPCWSTR) { return nullptr; }

BOOL SetForegroundWindow(HWND) { return FALSE; }
