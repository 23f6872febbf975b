// Decoding of the two timing packets in place, and the date computed from the GPS week.
#pragma once

#include "platform.h"
#include "protocol/packets.h"

// Count of 1024-week rollovers that the receiver's 10-bit week number has gone through.
extern BYTE g_weekRollovers;

void DecodePrimaryTiming(PrimaryTimingPacket* packet);
void DecodeSupplementalTiming(SupplementalTimingPacket* packet);
// Replaces the week number by the extended one and day, month, year by the computed date.
// The multi-byte fields must already be in host order.
void ComputeGpsDate(PrimaryTimingPacket* packet);
