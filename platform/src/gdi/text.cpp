#include "gdi/dc.h"
#include "gdi/font.h"
#include "gdi/framebuffer.h"

int DrawTextW(HDC, LPCWSTR, int, LPRECT, UINT) { return 0; }
BOOL ExtTextOutW(HDC, int, int, UINT, const RECT*, LPCWSTR, UINT, const int*) { return FALSE; }
BOOL GetTextMetricsW(HDC, TEXTMETRICW*) { return FALSE; }
BOOL GetTextExtentPoint32W(HDC, LPCWSTR, int, SIZE*) { return FALSE; }
