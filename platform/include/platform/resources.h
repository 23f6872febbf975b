// Resources embedded in the executable, read from the standard .res format.
#pragma once

#include "platform/types.h"

// These numbers travel inside a pointer, so a type or name argument is tested with IS_INTRESOURCE
// before it is read as a string.
#define RT_CURSOR MAKEINTRESOURCEW(1)
#define RT_BITMAP MAKEINTRESOURCEW(2)
#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_MENU MAKEINTRESOURCEW(4)
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_ACCELERATOR MAKEINTRESOURCEW(9)
#define RT_GROUP_ICON MAKEINTRESOURCEW(14)
#define RT_VERSION MAKEINTRESOURCEW(16)

// The HRSRC found here goes to LoadResource and SizeofResource; LockResource then turns
// LoadResource's result into a pointer to the bytes.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int count);
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
HICON LoadImageIconW(HINSTANCE instance, LPCWSTR name, int width, int height);
