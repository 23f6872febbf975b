/*
 * Turns numeric codes into display text through constant tables indexed directly by code and one
 * bounds-checked lookup. Position is meaning: removing an entry would rename every code after it.
 */
#include "display/names.h"

// Indexed from zero, so month 3 must be passed as 2 to give "Mar".
LPCWSTR const g_monthNames[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                  u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};

LPCWSTR const g_disciplineModeNames[7] = {
    u"Normal", u"Power Up", u"Auto Holdover", u"Manual Holdover", u"Recovery", u"", u"Disabled",
};

LPCWSTR const g_disciplineActivityNames[9] = {
    u"Phase locking",     u"Oscillator warming up",
    u"Frequency locking", u"Placing PPS",
    u"Initializing loop filter", u"Compensating OCXO",
    u"Inactive",          u"",
    u"Recovery",
};

LPCWSTR const g_gpsStatusNames[17] = {
    u"Doing fixes",   u"No Time",      u"PDOP too high", u"", u"", u"", u"", u"",
    u"No usable sats", u"1 usable sat", u"2 usable sats", u"3 usable sats", u"Sat unusable",
    u"",              u"",             u"",              u"TRAIM reject",
};

static WCHAR g_lookupFallback[10];

// An index outside the table yields the number itself: 20 against a count of 17 gives "?  20".
LPCWSTR LookupName(int index, LPCWSTR const* table, int count) {
    if (index >= 0 && index < count) return table[index];
    wsprintfW(g_lookupFallback, u"?%4d", index);
    return g_lookupFallback;
}
