#include "serial/port.h"

BOOL GetCommState(HANDLE port, LPDCB) { return skv::serial::Lookup(port) ? FALSE : FALSE; }
BOOL SetCommState(HANDLE port, LPDCB) { return skv::serial::Lookup(port) ? FALSE : FALSE; }
BOOL EscapeCommFunction(HANDLE port, DWORD) { return skv::serial::Lookup(port) ? FALSE : FALSE; }
