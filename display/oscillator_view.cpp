/*
 * Formats one supplemental timing packet into the panel's oscillator and alarm labels. Mode, GPS
 * status and alarms set a colour with their text; the numeric readings change text only and keep
 * their label's colour.
 */
#include "display/labels.h"
#include "display/names.h"
#include "display/views.h"

// Mode 1, modes above 4 and negative numbers all end in red, so a number without a case of its own
// is never shown as green.
COLORREF DisciplineModeColor(int mode) {
    switch (mode) {
    case 0:
        return COLOR_GREEN;
    case 2:
    case 3:
    case 4:
        return COLOR_YELLOW;
    default:
        return COLOR_RED;
    }
}

void ShowSupplementalTiming(HWND hwnd, const SupplementalTimingPacket* packet) {
    WCHAR text[128];

    // Each looked-up text reaches its label before the next lookup can reuse the shared buffer.
    int mode = SupplementalDisciplineMode(packet);
    LPCWSTR name = LookupName(mode, g_disciplineModeNames, ARRAYSIZE(g_disciplineModeNames));
    if (DisciplineModeIsHoldover(mode)) {
        swprintf(text, 128, u"%16s (%d s)", name, static_cast<int>(SupplementalHoldover(packet)));
        // The name now lives in the local buffer, so the label must be set before the readings
        // below overwrite it.
        name = text;
    }
    SetLabelTextAndColor(hwnd, LBL_DISCIPLINE_MODE, name, DisciplineModeColor(mode));

    int status = SupplementalDecodingStatus(packet);
    SetLabelTextAndColor(hwnd, LBL_GPS_STATUS, LookupName(status, g_gpsStatusNames, ARRAYSIZE(g_gpsStatusNames)),
                         status == 0 ? COLOR_WHITE : COLOR_YELLOW);

    int activity = SupplementalDisciplineActivity(packet);
    SetLabelText(hwnd, LBL_DISCIPLINE_ACTIVITY,
                 LookupName(activity, g_disciplineActivityNames, ARRAYSIZE(g_disciplineActivityNames)));

    // The sign is printed for positive values too: 1.5 gives "+1.50 ns".
    swprintf(text, 128, u"%+3.2f ns", static_cast<double>(SupplementalPpsOffset(packet)));
    SetLabelText(hwnd, LBL_PPS_OFFSET, text);
    swprintf(text, 128, u"%+3.2f ppb", static_cast<double>(SupplementalFrequencyOffset(packet)));
    SetLabelText(hwnd, LBL_10MHZ_OFFSET, text);
    swprintf(text, 128, u"%+1.4f v", static_cast<double>(SupplementalDacVoltage(packet)));
    SetLabelText(hwnd, LBL_DAC_VOLTAGE, text);
    swprintf(text, 128, u"%3.1f C", static_cast<double>(SupplementalTemperature(packet)));
    SetLabelText(hwnd, LBL_TEMPERATURE, text);

    // Alarm words appear as raw hex padded to four digits, so 18 reads 0012; one set bit is enough
    // to change the colour.
    WORD critical = SupplementalCriticalAlarms(packet);
    swprintf(text, 128, u"%04hX", static_cast<unsigned>(critical));
    SetLabelTextAndColor(hwnd, LBL_CRITICAL_ALARMS, text, critical == 0 ? COLOR_WHITE : COLOR_RED);
    WORD minor = SupplementalMinorAlarms(packet);
    swprintf(text, 128, u"%04hX", static_cast<unsigned>(minor));
    SetLabelTextAndColor(hwnd, LBL_MINOR_ALARMS, text, minor == 0 ? COLOR_WHITE : COLOR_YELLOW);
}
