// Timing packets as the receiver sends them: big-endian fields at their wire positions.
#pragma once

#include <vector>

#include "platform.h"
#include "protocol/packets.h"

inline void PutBigEndian(std::vector<BYTE>& p, size_t at, unsigned long long value, int width) {
    for (int i = width - 1; i >= 0; --i, value >>= 8) p[at + static_cast<size_t>(i)] = static_cast<BYTE>(value);
}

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
    PutBigEndian(p, PTP_TIME_OF_WEEK, f.timeOfWeek, 4);
    PutBigEndian(p, PTP_WEEK_NUMBER, f.week, 2);
    PutBigEndian(p, PTP_UTC_OFFSET, static_cast<WORD>(f.utcOffset), 2);
    p[PTP_TIMING_FLAGS] = f.flags;
    p[PTP_SECONDS] = f.seconds;
    p[PTP_MINUTES] = f.minutes;
    p[PTP_HOURS] = f.hours;
    p[PTP_DAY] = f.day;
    p[PTP_MONTH] = f.month;
    PutBigEndian(p, PTP_YEAR, f.year, 2);
    return p;
}

// A packet as it goes down the line: DLE, the bytes with each DLE doubled, DLE ETX.
inline std::vector<BYTE> WireFrame(const std::vector<BYTE>& packet) {
    std::vector<BYTE> wire{0x10};
    for (BYTE b : packet) {
        wire.push_back(b);
        if (b == 0x10) wire.push_back(0x10);
    }
    wire.push_back(0x10);
    wire.push_back(0x03);
    return wire;
}

inline PrimaryTimingPacket* AsPrimary(std::vector<BYTE>& p) { return reinterpret_cast<PrimaryTimingPacket*>(p.data()); }
inline SupplementalTimingPacket* AsSupplemental(std::vector<BYTE>& p) {
    return reinterpret_cast<SupplementalTimingPacket*>(p.data());
}

// A packet as it goes down the line: DLE, the bytes with every DLE doubled, DLE ETX.
inline std::vector<BYTE> OnTheLine(const std::vector<BYTE>& packet) {
    std::vector<BYTE> line{0x10};
    for (BYTE b : packet) {
        line.push_back(b);
        if (b == 0x10) line.push_back(b);
    }
    line.push_back(0x10);
    line.push_back(0x03);
    return line;
}

// The primary timing packet a receiver sends at the start of this UTC second: GPS time, as
// real receivers send it, with the full week number and an offset of 18 s.
inline PrimaryFields PrimaryForUtcSecond(long long unixSecond) {
    const long long gps = unixSecond - 315964800 + 18;  // the GPS epoch, 6 January 1980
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
    PutBigEndian(p, STP_CRITICAL_ALARMS, criticalAlarms, 2);
    p[STP_DECODING_STATUS] = decodingStatus;
    return p;
}
