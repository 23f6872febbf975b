#include "clock/clock.h"

#include "protocol/decode.h"

#define SECONDS_PER_DAY 86400

// Gregorian date to Modified Julian Day, the inverse of MjdToCalendar.
static LONG CalendarToMjd(LONG year, LONG month, LONG day) {
    LONG a = (14 - month) / 12;
    LONG y = year + 4800 - a;
    LONG m = month + 12 * a - 3;
    return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045 - 2400001;
}

void CorrectSystemClock(const PrimaryTimingPacket* packet) {
    LONG year = PrimaryYear(packet);
    LONG month = PrimaryMonth(packet);
    LONG day = PrimaryDay(packet);
    LONG hours = PrimaryHours(packet);
    LONG minutes = PrimaryMinutes(packet);
    LONG seconds = PrimarySeconds(packet);

    // The system clock runs in UTC; GPS time runs ahead of it by the packet's UTC offset.
    if (!PrimaryIsUtc(packet)) {
        LONG secondOfDay = hours * 3600 + minutes * 60 + seconds - PrimaryUtcOffset(packet);
        LONG days = secondOfDay / SECONDS_PER_DAY;
        secondOfDay %= SECONDS_PER_DAY;
        if (secondOfDay < 0) {
            secondOfDay += SECONDS_PER_DAY;
            --days;
        }
        if (days != 0) {
            WORD y;
            BYTE m, d;
            MjdToCalendar(CalendarToMjd(year, month, day) + days, &y, &m, &d);
            year = y;
            month = m;
            day = d;
        }
        hours = secondOfDay / 3600;
        minutes = secondOfDay / 60 % 60;
        seconds = secondOfDay % 60;
    }

    SYSTEMTIME now;
    GetSystemTime(&now);
    if (now.wMinute == minutes && now.wSecond >= seconds - 1 && now.wSecond <= seconds + 1 && now.wHour == hours &&
        now.wDay == day && now.wMonth == month && now.wYear == year)
        return;

    // wDayOfWeek keeps what was read, even when the date changes.
    now.wYear = static_cast<WORD>(year);
    now.wMonth = static_cast<WORD>(month);
    now.wDay = static_cast<WORD>(day);
    now.wHour = static_cast<WORD>(hours);
    now.wMinute = static_cast<WORD>(minutes);
    now.wSecond = static_cast<WORD>(seconds);
    now.wMilliseconds = 100;
    SetSystemTime(&now);
}
