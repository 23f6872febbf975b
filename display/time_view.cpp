/*
 * Writes a primary timing packet's time and date to the clock and date labels as received, without
 * converting between GPS time and UTC.
 */
#include "display/labels.h"
#include "display/names.h"
#include "display/views.h"

void ShowPrimaryTiming(HWND hwnd, const PrimaryTimingPacket* packet) {
    WCHAR text[128];

    swprintf(text, 128, u"%02hd", static_cast<int>(PrimaryHours(packet)));
    SetLabelText(hwnd, LBL_HOURS, text);
    swprintf(text, 128, u"%02hd", static_cast<int>(PrimaryMinutes(packet)));
    SetLabelText(hwnd, LBL_MINUTES, text);
    swprintf(text, 128, u"%02hd", static_cast<int>(PrimarySeconds(packet)));
    SetLabelText(hwnd, LBL_SECONDS, text);

    // Month 0 looks up index -1 and shows the fallback, not a wrapped-around name.
    LPCWSTR month = LookupName(static_cast<int>(PrimaryMonth(packet)) - 1, g_monthNames, ARRAYSIZE(g_monthNames));
    BOOL utc = PrimaryIsUtc(packet);
    swprintf(text, 128, u"%02hd %3s %04hd %3s", static_cast<int>(PrimaryDay(packet)), month,
             static_cast<int>(PrimaryYear(packet)), utc ? u"UTC" : u"GPS");
    // GPS time omits leap seconds and so differs from UTC, hence the separate colour. This call
    // also replaces the text and red left by ShowNoContact.
    SetLabelTextAndColor(hwnd, LBL_DATE, text, utc ? COLOR_GREEN : COLOR_RED);
}
