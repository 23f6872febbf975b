// Name tables of the views and the lookup that falls back to the number.
#pragma once

#include "platform.h"

extern LPCWSTR const g_monthNames[12];
extern LPCWSTR const g_disciplineModeNames[7];
extern LPCWSTR const g_disciplineActivityNames[9];
extern LPCWSTR const g_gpsStatusNames[17];

// The table's text for 0 <= index < count; otherwise "?%4d" in one shared buffer, valid until
// the next fallback. UI thread only.
LPCWSTR LookupName(int index, LPCWSTR const* table, int count);
