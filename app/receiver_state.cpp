// What the views show, handed out of the process as each packet is shown.
#include "app/app.h"
#include "clock/clock.h"
#include "display/names.h"
#include "display/views.h"
#include "protocol/packets.h"

// The calendar fields go out as the packet states them, on the time scale fUtc tells, while
// llUtcSecond is converted to UTC. With an offset of 18, a GPS time of 00:00:10 stays so in the
// fields, but llUtcSecond names 23:59:52 of the day before.
void PublishPrimaryTiming(const PrimaryTimingPacket* packet) {
    RECEIVERSTATE state = {};
    state.uKind = RS_PRIMARY;
    state.wYear = PrimaryYear(packet);
    state.bMonth = PrimaryMonth(packet);
    state.bDay = PrimaryDay(packet);
    state.bHours = PrimaryHours(packet);
    state.bMinutes = PrimaryMinutes(packet);
    state.bSeconds = PrimarySeconds(packet);
    state.fUtc = PrimaryIsUtc(packet);
    state.sUtcOffset = PrimaryUtcOffset(packet);
    state.llUtcSecond = PacketUtcSecond(packet);
    PublishReceiverState(&state);
}

// Fills only the supplemental fields; the date and time stay zero, so a reader must go by uKind
// before using them.
void PublishSupplementalTiming(const SupplementalTimingPacket* packet) {
    RECEIVERSTATE state = {};
    state.uKind = RS_SUPPLEMENTAL;
    state.iDisciplineMode = SupplementalDisciplineMode(packet);
    state.iDisciplineActivity = SupplementalDisciplineActivity(packet);
    state.iGpsStatus = SupplementalDecodingStatus(packet);
    state.dwHoldover = SupplementalHoldover(packet);
    state.wCriticalAlarms = SupplementalCriticalAlarms(packet);
    state.wMinorAlarms = SupplementalMinorAlarms(packet);
    state.flPpsOffsetNs = SupplementalPpsOffset(packet);
    state.flFrequencyOffsetPpb = SupplementalFrequencyOffset(packet);
    state.flDacVolts = SupplementalDacVoltage(packet);
    state.flTemperatureC = SupplementalTemperature(packet);
    // Each name is copied before the next lookup can reuse the shared fallback buffer.
    lstrcpynW(state.szDisciplineMode,
              LookupName(state.iDisciplineMode, g_disciplineModeNames, ARRAYSIZE(g_disciplineModeNames)), RS_NAME_LENGTH);
    lstrcpynW(state.szDisciplineActivity,
              LookupName(state.iDisciplineActivity, g_disciplineActivityNames, ARRAYSIZE(g_disciplineActivityNames)),
              RS_NAME_LENGTH);
    // lstrcpynW cuts a longer name to RS_NAME_LENGTH - 1 characters and still ends it with a zero.
    lstrcpynW(state.szGpsStatus, LookupName(state.iGpsStatus, g_gpsStatusNames, ARRAYSIZE(g_gpsStatusNames)),
              RS_NAME_LENGTH);
    PublishReceiverState(&state);
}

// A mode's number is its index in g_disciplineModeNames, so the order of that table decides which
// traits and colour go with which name. The array is sized from the table and grows with it.
void PublishDisciplineModes() {
    RECEIVERMODE modes[ARRAYSIZE(g_disciplineModeNames)];
    for (int mode = 0; mode < static_cast<int>(ARRAYSIZE(modes)); ++mode) {
        modes[mode].pszName = g_disciplineModeNames[mode];
        modes[mode].fHoldover = DisciplineModeIsHoldover(mode);
        modes[mode].fLocked = DisciplineModeIsLocked(mode);
        modes[mode].crText = DisciplineModeColor(mode);
    }
    PublishReceiverModes(modes, ARRAYSIZE(modes));
}

// Also called from WM_CREATE, so this is the state published before the first packet arrives.
void PublishNoContact() {
    RECEIVERSTATE state = {};
    state.uKind = RS_NO_CONTACT;
    PublishReceiverState(&state);
}
