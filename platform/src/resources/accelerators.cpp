#include "resources/module.h"

HACCEL LoadAcceleratorsW(HINSTANCE, LPCWSTR) {
    SetLastError(ERROR_RESOURCE_NOT_FOUND);
    return nullptr;
}

int TranslateAcceleratorW(HWND, HACCEL, LPMSG) { return 0; }
