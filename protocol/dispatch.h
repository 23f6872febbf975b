// Routes each framed packet to its decoder by identifier, subcode and exact length; every
// other packet gets one diagnostic line and is dropped.
#pragma once

#include "platform.h"

void ProcessPacket(BYTE* buffer, UINT length);
// 1 when equal; otherwise one diagnostic line and 0.
int CheckPacketLength(int expected, int got);
