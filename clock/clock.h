// Keeps the system clock on the receiver's time, and hands the receiver's time to the host's
// time daemon; both only while the receiver is sure of its time.
#pragma once

#include "platform.h"
#include "protocol/packets.h"

// The day (a Modified Julian Day) of the build's sources: no time before it is ever trusted.
extern LONG g_earliestClockDay;
// The most recent supplemental timing packet: whether one came just as it was sent, when
// (GetTickCount, at its arrival), and whether it vouched for the time. Reader thread only.
extern BOOL g_statusSeen;
extern DWORD g_statusTick;
extern BOOL g_statusSure;
// The packet being decoded: whether its arrival is known (it did not wait in the kernel), and
// when its first byte came in (GetTickCount). Reader thread only.
extern BOOL g_packetArrived;
extern DWORD g_packetTick;
// The packet being decoded came further from its second than its line's usual: told by the
// daemon's feed when handed the packet's time. Reader thread only.
extern BOOL g_packetUntimely;

// Called once a minute, at second 10.
void CorrectSystemClock(const PrimaryTimingPacket* packet);
// For every primary timing packet; `firstByte` counts the line's bytes up to the packet's first.
void FeedTimeDaemon(const PrimaryTimingPacket* packet, ULONGLONG firstByte);
// For every timing packet, before decoding; `firstByte` counts the line's bytes up to its first.
void NotePacketArrival(ULONGLONG firstByte);
// For every supplemental timing packet, after decoding.
void NoteReceiverStatus(const SupplementalTimingPacket* packet);

// The packet's second in UTC (wMilliseconds 0, wDayOfWeek 0).
void PacketUtcTime(const PrimaryTimingPacket* packet, SYSTEMTIME* utc);
// The same second counted from 1970, as the host's clock counts it.
LONGLONG PacketUtcSecond(const PrimaryTimingPacket* packet);
// The packet came in just now and not later than usual, names a possible time of week, the
// receiver was sure of its time when the packet came, and `utc` (the packet's second) is not
// before the build.
BOOL ReceiverTimeIsTrusted(const PrimaryTimingPacket* packet, const SYSTEMTIME* utc);
