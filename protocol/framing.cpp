#include "protocol/framing.h"

ULONGLONG g_framedBytes = 0;

ULONGLONG FramedPacketStart(const BYTE* packet, UINT length) {
    // DLE, the bytes with each DLE doubled, DLE ETX.
    ULONGLONG wire = length + 3;
    for (UINT i = 0; i < length; ++i)
        if (packet[i] == DLE) ++wire;
    return g_framedBytes - wire;
}
