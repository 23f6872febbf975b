// What Skelvorin adds to the handheld's services: the monitor's state and the receiver's time,
// handed out of the process to its Linux services (metrics, --status, the time daemon), and the
// arrival of the bytes that carried them.
#pragma once

#include "platform/systime.h"
#include "platform/types.h"

// The monitor's state: the values the views show, published from the window procedure as each
// packet is shown. The services serve them as metrics and to `--status`; without either
// nothing is kept beyond one small record.
#define RS_PRIMARY 1       // a primary timing packet was shown
#define RS_SUPPLEMENTAL 2  // a supplemental timing packet was shown
#define RS_NO_CONTACT 3    // the line fell silent: values withdrawn
#define RS_IGNORED 4       // a packet was dropped

#define RS_NAME_LENGTH 32

struct RECEIVERSTATE {
    UINT uKind;  // RS_...
    // RS_PRIMARY: the receiver's time of day and computed date, on its own time scale.
    WORD wYear;
    BYTE bMonth, bDay, bHours, bMinutes, bSeconds;
    BOOL fUtc;
    SHORT sUtcOffset;  // seconds GPS time is ahead of UTC
    LONGLONG llUtcSecond;  // the packet's second in UTC, counted from 1970 as the host's clock is
    // RS_SUPPLEMENTAL.
    int iDisciplineMode, iDisciplineActivity, iGpsStatus;
    DWORD dwHoldover;
    WORD wCriticalAlarms, wMinorAlarms;
    float flPpsOffsetNs, flFrequencyOffsetPpb, flDacVolts, flTemperatureC;
    WCHAR szDisciplineMode[RS_NAME_LENGTH];  // the names as shown, cut to fit
    WCHAR szDisciplineActivity[RS_NAME_LENGTH];
    WCHAR szGpsStatus[RS_NAME_LENGTH];
};

// Copies what `state->uKind` names into the shared record; takes one short lock, allocates
// nothing. Any thread.
void PublishReceiverState(const RECEIVERSTATE* state);

// What the system calls each discipline mode and what the mode means, so that the services name
// and judge the modes as the screen does: `modes[i]` is mode i. Handed over before the first
// publication; UI thread.
struct RECEIVERMODE {
    LPCWSTR pszName;
    BOOL fHoldover;  // the oscillator holds over on its own
    BOOL fLocked;    // the oscillator is steered by GPS as usual
    COLORREF crText; // as the screen shows the name
};
void PublishReceiverModes(const RECEIVERMODE* modes, UINT count);

// The host's time daemon as a client of the receiver's time. One receiver time: `receiverTime`
// is the UTC second a packet named; `firstByte` is where the packet's first byte lies in what
// the port has delivered (the count of bytes before it), so the platform can tell when that
// byte came in. Only a `trusted` time reaches the daemon. FALSE when the port is not open or
// the byte's arrival is not known (below); FALSE with ERROR_TIMEOUT for a trusted time whose
// first byte came further from its second than the line's usual delay allows (the host was
// busy, the line held it up): it reaches no daemon, and no clock should be set from it.
BOOL ReportReceiverTime(HANDLE port, ULONGLONG firstByte, const SYSTEMTIME* receiverTime, BOOL trusted);

// The serial port's own answer, for the system's freshness: when the byte with this index (the
// count of bytes the port delivered before it) came in, as GetTickCount counts. FALSE when that
// is not known: the byte is not delivered yet or no longer held, or it waited in the kernel
// before it was read (the read found it already queued, or a stopped, stalled or suspended
// reader came back to it late), so it tells nothing of now.
BOOL GetArrivalTick(HANDLE port, ULONGLONG byte, LPDWORD tick);
