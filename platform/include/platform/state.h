// The monitor's state, handed out of the process: the values the views show, published from
// the window procedure as each packet is shown. The platform serves them as metrics and to
// `--status`; without either nothing is kept beyond one small record.
#pragma once

#include "platform/types.h"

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
