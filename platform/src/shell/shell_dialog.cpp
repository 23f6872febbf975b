#include "platform/shell.h"
#include "platform/window.h"

BOOL SHInitDialog(PSHINITDLGINFO) { return FALSE; }

BOOL SHHandleWMActivate(HWND, WPARAM, LPARAM, SHACTIVATEINFO*, DWORD) { return FALSE; }

BOOL SHHandleWMSettingChange(HWND, WPARAM, LPARAM, SHACTIVATEINFO*) { return FALSE; }
