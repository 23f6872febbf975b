// Timing packets as the receiver sends them: big-endian fields at their wire positions.
#pragma once

#include <vector>

#include "platform.h"
#include "protocol/packets.h"
#include "wire_encoding.h"

struct PrimaryFields {
    DWORD timeOfWeek = 86418;
    WORD week = 2295;
    SHORT utcOffset = 18;
    BYTE flags = TIMING_FLAG_UTC;
    BYTE seconds = 0, minutes = 0, hours = 0;
    BYTE day = 0, month = 13;  // the receiver's own date, which decoding replaces
    WORD year = 0;
};

inline std::vector<BYTE> WirePrimary(const PrimaryFields& f) {
    std::vector<BYTE> p(PRIMARY_TIMING_LENGTH);
    p[PTP_IDENTIFIER] = PACKET_ID_TIMING;
    p[PTP_SUBCODE] = PACKET_SUBCODE_PRIMARY_TIMING;
    wire::PutBig(p, PTP_TIME_OF_WEEK, f.timeOfWeek, 4);
    wire::PutBig(p, PTP_WEEK_NUMBER, f.week, 2);
    wire::PutBig(p, PTP_UTC_OFFSET, static_cast<WORD>(f.utcOffset), 2);
    p[PTP_TIMING_FLAGS] = f.flags;
    p[PTP_SECONDS] = f.seconds;
    p[PTP_MINUTES] = f.minutes;
    p[PTP_HOURS] = f.hours;
    p[PTP_DAY] = f.day;
    p[PTP_MONTH] = f.month;
    wire::PutBig(p, PTP_YEAR, f.year, 2);
    return p;
}

inline PrimaryTimingPacket* AsPrimary(std::vector<BYTE>& p) { return reinterpret_cast<PrimaryTimingPacket*>(p.data()); }
inline SupplementalTimingPacket* AsSupplemental(std::vector<BYTE>& p) {
    return reinterpret_cast<SupplementalTimingPacket*>(p.data());
}

// The primary timing packet a receiver sends at the start of this UTC second: GPS time, as
// real receivers send it, with the full week number and an offset of 18 s.
inline PrimaryFields PrimaryForUtcSecond(long long unixSecond) {
    const long long gps = unixSecond - wire::kGpsEpochUnixSeconds + 18;
    PrimaryFields f;
    f.week = static_cast<WORD>(gps / 604800);
    f.timeOfWeek = static_cast<DWORD>(gps % 604800);
    f.utcOffset = 18;
    f.flags = 0;
    const long long second = gps % 86400;
    f.hours = static_cast<BYTE>(second / 3600);
    f.minutes = static_cast<BYTE>(second / 60 % 60);
    f.seconds = static_cast<BYTE>(second % 60);
    return f;
}

// A supplemental timing packet with the fields that say how sure the receiver is.
inline std::vector<BYTE> WireSupplemental(BYTE decodingStatus, BYTE disciplineMode = 0, WORD criticalAlarms = 0) {
    std::vector<BYTE> p(SUPPLEMENTAL_TIMING_LENGTH, 0);
    p[STP_IDENTIFIER] = PACKET_ID_TIMING;
    p[STP_SUBCODE] = PACKET_SUBCODE_SUPPLEMENTAL_TIMING;
    p[STP_DISCIPLINE_MODE] = disciplineMode;
    wire::PutBig(p, STP_CRITICAL_ALARMS, criticalAlarms, 2);
    p[STP_DECODING_STATUS] = decodingStatus;
    return p;
}
