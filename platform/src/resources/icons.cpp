#include "resources/module.h"

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) { return LoadImageIconW(instance, name, 32, 32); }

HICON LoadImageIconW(HINSTANCE, LPCWSTR, int, int) {
    SetLastError(ERROR_RESOURCE_NOT_FOUND);
    return nullptr;
}
