// The host's time daemon as a client of the receiver's time.
#pragma once

#include "platform/systime.h"
#include "platform/types.h"

// One receiver time: `receiverTime` is the UTC second a packet named; `firstByte` is where the
// packet's first byte lies in what the port has delivered (the count of bytes before it), so
// the platform can tell when that byte came in. Only a `trusted` time reaches the daemon.
// FALSE when the port is not open or the byte's arrival is not known (below).
BOOL ReportReceiverTime(HANDLE port, ULONGLONG firstByte, const SYSTEMTIME* receiverTime, BOOL trusted);

// When the byte with this index (the count of bytes the port delivered before it) came in, as
// GetTickCount counts. FALSE when that is not known: the byte is not delivered yet or no longer
// held, or it waited in the kernel before it was read (the read found it already queued, or a
// stopped, stalled or suspended reader came back to it late), so it tells nothing of now.
BOOL GetArrivalTick(HANDLE port, ULONGLONG byte, LPDWORD tick);
