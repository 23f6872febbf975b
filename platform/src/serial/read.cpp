#include "serial/port.h"

BOOL GetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
    auto port = skv::serial::Lookup(handle);
    if (!port || !timeouts) return FALSE;
    *timeouts = port->Timeouts();
    return TRUE;
}

BOOL SetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
    auto port = skv::serial::Lookup(handle);
    if (!port || !timeouts) return FALSE;
    port->SetTimeouts(*timeouts);
    return TRUE;
}

BOOL ReadFile(HANDLE, LPVOID, DWORD, LPDWORD read, LPOVERLAPPED) {
    if (read) *read = 0;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}
