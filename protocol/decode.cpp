#include "protocol/decode.h"

#include "clock/clock.h"
#include "link/link.h"
#include "protocol/byte_order.h"
#include "protocol/calendar.h"
#include "protocol/framing.h"
#include "protocol/messages.h"

BYTE g_weekRollovers = 2;

#define GPS_EPOCH_MJD 44244  // Sunday 6 January 1980

void ComputeGpsDate(PrimaryTimingPacket* packet) {
    BYTE* bytes = packet->bytes;
    WORD week = static_cast<WORD>((PrimaryWeekNumber(packet) & 0x03FF) | (g_weekRollovers << 10));
    memcpy(bytes + PTP_WEEK_NUMBER, &week, sizeof week);

    DWORD timeOfWeek = PrimaryTimeOfWeek(packet);
    DWORD dayInWeek = timeOfWeek / SECONDS_PER_DAY;
    DWORD secondOfDay = timeOfWeek % SECONDS_PER_DAY;
    LONG mjd = static_cast<LONG>(week) * 7 + GPS_EPOCH_MJD + static_cast<LONG>(dayInWeek);
    // The time of week counts GPS seconds: in UTC the first offset-many seconds of a GPS day
    // still belong to the day before.
    if ((PrimaryTimingFlags(packet) & TIMING_FLAG_UTC) &&
        static_cast<LONG>(secondOfDay) < static_cast<LONG>(PrimaryUtcOffset(packet)))
        mjd = mjd - 1;

    // The year field is unaligned, so it cannot be pointed at as a WORD.
    WORD year;
    MjdToCalendar(mjd, &year, bytes + PTP_MONTH, bytes + PTP_DAY);
    memcpy(bytes + PTP_YEAR, &year, sizeof year);
}

void DecodePrimaryTiming(PrimaryTimingPacket* packet) {
    BYTE* bytes = packet->bytes;
    // Before decoding changes the bytes that tell how long the packet was on the line.
    ULONGLONG firstByte = FramedPacketStart(bytes, PRIMARY_TIMING_LENGTH);
    NotePacketArrival(firstByte);
    SwapUInt32(bytes + PTP_TIME_OF_WEEK);
    SwapUInt16(bytes + PTP_WEEK_NUMBER);
    SwapInt16(bytes + PTP_UTC_OFFSET);
    SwapUInt16(bytes + PTP_YEAR);
    ComputeGpsDate(packet);
    FeedTimeDaemon(packet, firstByte);
    // Before the hand-off, so the window never shows a packet ahead of the correction it caused.
    if (PrimarySeconds(packet) == 10) CorrectSystemClock(packet);
    SendMessageW(g_hMainWnd, WM_PRIMARY_TIMING, reinterpret_cast<WPARAM>(packet), 0);
}

void DecodeSupplementalTiming(SupplementalTimingPacket* packet) {
    BYTE* bytes = packet->bytes;
    NotePacketArrival(FramedPacketStart(bytes, SUPPLEMENTAL_TIMING_LENGTH));
    SwapUInt32(bytes + STP_HOLDOVER);
    SwapUInt16(bytes + STP_CRITICAL_ALARMS);
    SwapUInt16(bytes + STP_MINOR_ALARMS);
    SwapFloat(bytes + STP_PPS_OFFSET);
    SwapFloat(bytes + STP_FREQUENCY_OFFSET);
    SwapUInt32(bytes + STP_UNUSED_UINT32);
    SwapFloat(bytes + STP_DAC_VOLTAGE);
    SwapFloat(bytes + STP_TEMPERATURE);
    SwapDouble(bytes + STP_UNUSED_DOUBLE_1);
    SwapDouble(bytes + STP_UNUSED_DOUBLE_2);
    SwapDouble(bytes + STP_UNUSED_DOUBLE_3);
    NoteReceiverStatus(packet);
    SendMessageW(g_hMainWnd, WM_SUPPLEMENTAL_TIMING, reinterpret_cast<WPARAM>(packet), 0);
}
