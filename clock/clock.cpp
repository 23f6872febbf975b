#include "clock/clock.h"

#include "link/link.h"
#include "protocol/calendar.h"

#define STATUS_FRESH_MS 2000
#define SECONDS_PER_WEEK 604800

#ifndef SKV_SOURCE_DATE_EPOCH
#error "the build names its source date"
#endif

LONG g_earliestClockDay = static_cast<LONG>(SKV_SOURCE_DATE_EPOCH / SECONDS_PER_DAY + UNIX_EPOCH_MJD);

BOOL g_statusSeen = FALSE;
DWORD g_statusTick = 0;
BOOL g_statusSure = FALSE;
BOOL g_packetArrived = FALSE;
DWORD g_packetTick = 0;
BOOL g_packetUntimely = FALSE;

void PacketUtcTime(const PrimaryTimingPacket* packet, SYSTEMTIME* utc) {
    LONG year = PrimaryYear(packet);
    LONG month = PrimaryMonth(packet);
    LONG day = PrimaryDay(packet);
    LONG hours = PrimaryHours(packet);
    LONG minutes = PrimaryMinutes(packet);
    LONG seconds = PrimarySeconds(packet);

    // GPS time runs ahead of UTC by the packet's UTC offset.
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
    utc->wYear = static_cast<WORD>(year);
    utc->wMonth = static_cast<WORD>(month);
    utc->wDayOfWeek = 0;
    utc->wDay = static_cast<WORD>(day);
    utc->wHour = static_cast<WORD>(hours);
    utc->wMinute = static_cast<WORD>(minutes);
    utc->wSecond = static_cast<WORD>(seconds);
    utc->wMilliseconds = 0;
}

LONGLONG PacketUtcSecond(const PrimaryTimingPacket* packet) {
    SYSTEMTIME utc;
    PacketUtcTime(packet, &utc);
    LONGLONG days = CalendarToMjd(utc.wYear, utc.wMonth, utc.wDay) - UNIX_EPOCH_MJD;
    return days * SECONDS_PER_DAY + utc.wHour * 3600 + utc.wMinute * 60 + utc.wSecond;
}

void NotePacketArrival(ULONGLONG firstByte) {
    g_packetArrived = GetArrivalTick(g_hPort.load(std::memory_order_relaxed), firstByte, &g_packetTick);
    g_packetUntimely = FALSE;
}

void NoteReceiverStatus(const SupplementalTimingPacket* packet) {
    BYTE mode = SupplementalDisciplineMode(packet);
    // A status that waited in the kernel says nothing of the receiver now.
    g_statusSeen = g_packetArrived;
    g_statusTick = g_packetTick;
    // Decoding status 0 means it has fixes; a holdover keeps good time without them.
    g_statusSure = SupplementalCriticalAlarms(packet) == 0 &&
                   (SupplementalDecodingStatus(packet) == 0 || DisciplineModeIsHoldover(mode));
}

BOOL ReceiverTimeIsTrusted(const PrimaryTimingPacket* packet, const SYSTEMTIME* utc) {
    // A packet that waited in the kernel names a second long gone; one stamped later (or
    // earlier) than its line's usual names it wrongly by as much.
    if (!g_packetArrived || g_packetUntimely) return FALSE;
    // No week has that many seconds: the date computed from it is no time at all.
    if (PrimaryTimeOfWeek(packet) >= SECONDS_PER_WEEK) return FALSE;
    // Just after power-up a receiver sends whatever its own clock holds.
    if (!g_statusSeen || !g_statusSure || g_packetTick - g_statusTick >= STATUS_FRESH_MS) return FALSE;
    // A replayed recording or a bad week number would throw the clock back years.
    return CalendarToMjd(utc->wYear, utc->wMonth, utc->wDay) >= g_earliestClockDay;
}

void FeedTimeDaemon(const PrimaryTimingPacket* packet, ULONGLONG firstByte) {
    SYSTEMTIME utc;
    PacketUtcTime(packet, &utc);
    if (!ReportReceiverTime(g_hPort.load(std::memory_order_relaxed), firstByte, &utc, ReceiverTimeIsTrusted(packet, &utc)))
        g_packetUntimely = GetLastError() == ERROR_TIMEOUT;
}

void CorrectSystemClock(const PrimaryTimingPacket* packet) {
    SYSTEMTIME utc;
    PacketUtcTime(packet, &utc);
    if (!ReceiverTimeIsTrusted(packet, &utc)) return;

    SYSTEMTIME now;
    GetSystemTime(&now);
    if (now.wMinute == utc.wMinute && now.wSecond + 1 >= utc.wSecond && now.wSecond <= utc.wSecond + 1 &&
        now.wHour == utc.wHour && now.wDay == utc.wDay && now.wMonth == utc.wMonth && now.wYear == utc.wYear)
        return;

    // wDayOfWeek keeps what was read, even when the date changes.
    now.wYear = utc.wYear;
    now.wMonth = utc.wMonth;
    now.wDay = utc.wDay;
    now.wHour = utc.wHour;
    now.wMinute = utc.wMinute;
    now.wSecond = utc.wSecond;
    now.wMilliseconds = 100;
    SetSystemTime(&now);
}
