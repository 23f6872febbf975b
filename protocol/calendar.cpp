/*
 * Converts between day numbers and Gregorian dates by integer arithmetic alone, without loops or
 * month tables.
 */
#include "protocol/calendar.h"

void MjdToCalendar(LONG mjd, WORD* year, BYTE* month, BYTE* day) {
    LONG l = mjd + 2468570;
    LONG n = (4 * l) / 146097;
    l = l - (146097 * n + 3) / 4;
    LONG i = (4000 * (l + 1)) / 1461001;
    l = l - (1461 * i) / 4 + 31;
    LONG j = (80 * l) / 2447;
    *day = static_cast<BYTE>(l - (2447 * j) / 80);
    LONG k = j / 11;
    *month = static_cast<BYTE>(j + 2 - 12 * k);
    *year = static_cast<WORD>(100 * (n - 49) + i + k);
}

LONG CalendarToMjd(LONG year, LONG month, LONG day) {
    // January and February count as months 10 and 11 of the year before, putting the leap day
    // last.
    LONG a = (14 - month) / 12;
    LONG y = year + 4800 - a;
    LONG m = month + 12 * a - 3;
    return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045 - 2400001;
}
