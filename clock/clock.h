// Keeps the system clock on the receiver's time; called once a minute, at second 10.
#pragma once

#include "platform.h"
#include "protocol/packets.h"

void CorrectSystemClock(const PrimaryTimingPacket* packet);
