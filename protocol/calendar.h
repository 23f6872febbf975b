// Day numbers and the Gregorian calendar, shared by decoding and the clock.
#pragma once

#include "platform.h"

// Signed, so that it divides a negative second of day as such.
#define SECONDS_PER_DAY 86400
#define UNIX_EPOCH_MJD 40587  // Thursday 1 January 1970

// Modified Julian Day to the Gregorian calendar.
void MjdToCalendar(LONG mjd, WORD* year, BYTE* month, BYTE* day);
// The inverse of MjdToCalendar.
LONG CalendarToMjd(LONG year, LONG month, LONG day);
