#include "platform/window.h"

INT_PTR DialogBoxIndirectParamW(HINSTANCE, LPCDLGTEMPLATEW, HWND, DLGPROC, LPARAM) {
    SetLastError(ERROR_GEN_FAILURE);
    return -1;
}

BOOL EndDialog(HWND, INT_PTR) { return FALSE; }
