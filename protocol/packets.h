// The two packets the monitor uses. Each record is the framer's packet buffer itself,
// identifier first, every field at its wire position with no padding, so most multi-byte
// fields are unaligned: read them only through the accessors below (they copy bytes, never
// load through a wider type). After decoding, the multi-byte fields are in host order.
#pragma once


#include "platform.h"

#define PACKET_ID_TIMING 0x8F
#define PACKET_SUBCODE_PRIMARY_TIMING 0xAB
#define PACKET_SUBCODE_SUPPLEMENTAL_TIMING 0xAC
#define PRIMARY_TIMING_LENGTH 18
#define SUPPLEMENTAL_TIMING_LENGTH 69

// Byte positions in the primary timing packet.
#define PTP_IDENTIFIER 0
#define PTP_SUBCODE 1
#define PTP_TIME_OF_WEEK 2   // unsigned 32, seconds into the GPS week
#define PTP_WEEK_NUMBER 6    // unsigned 16; after decoding, the extended week number
#define PTP_UTC_OFFSET 8     // signed 16, seconds GPS time is ahead of UTC
#define PTP_TIMING_FLAGS 10  // bit 0 set: the time fields are UTC, clear: GPS time
#define PTP_SECONDS 11
#define PTP_MINUTES 12
#define PTP_HOURS 13
#define PTP_DAY 14    // after decoding, computed from week and time of week
#define PTP_MONTH 15  // 1 = January; computed
#define PTP_YEAR 16   // unsigned 16; computed

#define TIMING_FLAG_UTC 0x01

// Byte positions in the supplemental timing packet.
#define STP_IDENTIFIER 0
#define STP_SUBCODE 1
#define STP_DISCIPLINE_MODE 3     // unsigned 8, index
#define STP_HOLDOVER 5            // unsigned 32, seconds
#define STP_CRITICAL_ALARMS 9     // unsigned 16
#define STP_MINOR_ALARMS 11       // unsigned 16
#define STP_DECODING_STATUS 13    // unsigned 8, index
#define STP_DISCIPLINE_ACTIVITY 14  // unsigned 8, index
#define STP_PPS_OFFSET 17         // float, nanoseconds
#define STP_FREQUENCY_OFFSET 21   // float, parts per billion of the 10 MHz output
#define STP_UNUSED_UINT32 25      // unsigned 32, converted but shown nowhere
#define STP_DAC_VOLTAGE 29        // float, volts
#define STP_TEMPERATURE 33        // float, degrees Celsius
#define STP_UNUSED_DOUBLE_1 37    // three doubles, converted but shown nowhere
#define STP_UNUSED_DOUBLE_2 45
#define STP_UNUSED_DOUBLE_3 53

// Discipline modes 2 and 3 hold the oscillator over on its own, which keeps good time for a
// while; mode 0 is the oscillator steered by GPS as usual.
inline BOOL DisciplineModeIsHoldover(int mode) { return mode == 2 || mode == 3; }
inline BOOL DisciplineModeIsLocked(int mode) { return mode == 0; }

struct PrimaryTimingPacket {
    BYTE bytes[PRIMARY_TIMING_LENGTH];
};
struct SupplementalTimingPacket {
    BYTE bytes[SUPPLEMENTAL_TIMING_LENGTH];
};
static_assert(sizeof(PrimaryTimingPacket) == PRIMARY_TIMING_LENGTH && alignof(PrimaryTimingPacket) == 1);
static_assert(sizeof(SupplementalTimingPacket) == SUPPLEMENTAL_TIMING_LENGTH &&
              alignof(SupplementalTimingPacket) == 1);

template <class T>
inline T ReadPacketField(const BYTE* bytes, int position) {
    T value;
    memcpy(&value, bytes + position, sizeof value);
    return value;
}

inline DWORD PrimaryTimeOfWeek(const PrimaryTimingPacket* p) { return ReadPacketField<DWORD>(p->bytes, PTP_TIME_OF_WEEK); }
inline WORD PrimaryWeekNumber(const PrimaryTimingPacket* p) { return ReadPacketField<WORD>(p->bytes, PTP_WEEK_NUMBER); }
inline SHORT PrimaryUtcOffset(const PrimaryTimingPacket* p) { return ReadPacketField<SHORT>(p->bytes, PTP_UTC_OFFSET); }
inline BYTE PrimaryTimingFlags(const PrimaryTimingPacket* p) { return p->bytes[PTP_TIMING_FLAGS]; }
inline BOOL PrimaryIsUtc(const PrimaryTimingPacket* p) { return (p->bytes[PTP_TIMING_FLAGS] & TIMING_FLAG_UTC) != 0; }
inline BYTE PrimarySeconds(const PrimaryTimingPacket* p) { return p->bytes[PTP_SECONDS]; }
inline BYTE PrimaryMinutes(const PrimaryTimingPacket* p) { return p->bytes[PTP_MINUTES]; }
inline BYTE PrimaryHours(const PrimaryTimingPacket* p) { return p->bytes[PTP_HOURS]; }
inline BYTE PrimaryDay(const PrimaryTimingPacket* p) { return p->bytes[PTP_DAY]; }
inline BYTE PrimaryMonth(const PrimaryTimingPacket* p) { return p->bytes[PTP_MONTH]; }
inline WORD PrimaryYear(const PrimaryTimingPacket* p) { return ReadPacketField<WORD>(p->bytes, PTP_YEAR); }

inline BYTE SupplementalDisciplineMode(const SupplementalTimingPacket* p) { return p->bytes[STP_DISCIPLINE_MODE]; }
inline DWORD SupplementalHoldover(const SupplementalTimingPacket* p) { return ReadPacketField<DWORD>(p->bytes, STP_HOLDOVER); }
inline WORD SupplementalCriticalAlarms(const SupplementalTimingPacket* p) { return ReadPacketField<WORD>(p->bytes, STP_CRITICAL_ALARMS); }
inline WORD SupplementalMinorAlarms(const SupplementalTimingPacket* p) { return ReadPacketField<WORD>(p->bytes, STP_MINOR_ALARMS); }
inline BYTE SupplementalDecodingStatus(const SupplementalTimingPacket* p) { return p->bytes[STP_DECODING_STATUS]; }
inline BYTE SupplementalDisciplineActivity(const SupplementalTimingPacket* p) { return p->bytes[STP_DISCIPLINE_ACTIVITY]; }
inline float SupplementalPpsOffset(const SupplementalTimingPacket* p) { return ReadPacketField<float>(p->bytes, STP_PPS_OFFSET); }
inline float SupplementalFrequencyOffset(const SupplementalTimingPacket* p) { return ReadPacketField<float>(p->bytes, STP_FREQUENCY_OFFSET); }
inline float SupplementalDacVoltage(const SupplementalTimingPacket* p) { return ReadPacketField<float>(p->bytes, STP_DAC_VOLTAGE); }
inline float SupplementalTemperature(const SupplementalTimingPacket* p) { return ReadPacketField<float>(p->bytes, STP_TEMPERATURE); }
