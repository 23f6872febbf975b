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
