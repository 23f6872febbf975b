// GetArrivalTick: when a delivered byte came in, for the system's own judgement of how fresh
// a packet is.
#include "core/hooks.h"
#include "platform/extensions.h"
#include "platform/systime.h"
#include "serial/port.h"

BOOL GetArrivalTick(HANDLE handle, ULONGLONG byte, LPDWORD tick) {
    if (!tick) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!handle && skv::hooks::PortlessArrivals()) {
        *tick = GetTickCount();
        return TRUE;
    }
    skv::serial::Arrival arrival{};
    if (!skv::serial::KnownArrival(handle, byte, &arrival)) return FALSE;
    *tick = static_cast<DWORD>(arrival.steadyNanos / 1'000'000);
    return TRUE;
}
