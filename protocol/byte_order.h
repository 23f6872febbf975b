// The receiver sends big-endian fields; these turn one field around in place in a packet
// buffer. The field may lie at any address, so they take its first byte.
#pragma once

#include "platform.h"

void SwapUInt16(BYTE* field);
void SwapInt16(BYTE* field);
void SwapUInt32(BYTE* field);
void SwapFloat(BYTE* field);
void SwapDouble(BYTE* field);
