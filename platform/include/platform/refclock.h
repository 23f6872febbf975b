// The host's time daemon as a client of the receiver's time.
#pragma once

#include "platform/systime.h"
#include "platform/types.h"

// One receiver time: `receiverTime` is the UTC second a packet named; `firstByte` is where the
// packet's first byte lies in what the port has delivered (the count of bytes before it), so
// the platform can tell when that byte came in. Only a `trusted` time reaches the daemon.
// FALSE when the port is not open or the byte's arrival is no longer known.
BOOL ReportReceiverTime(HANDLE port, ULONGLONG firstByte, const SYSTEMTIME* receiverTime, BOOL trusted);
