#include "platform/window.h"

int MessageBoxW(HWND, LPCWSTR, LPCWSTR, UINT) { return IDOK; }
