// The receiver sends big-endian fields; these turn one field around in place in a packet
// buffer. The field may lie at any address, so they take its first byte and copy through a
// local. Inline: a supplemental packet has eleven fields to turn.
#pragma once


#include "platform.h"

inline void SwapUInt16(BYTE* field) {
    WORD value;
    memcpy(&value, field, sizeof value);
    value = static_cast<WORD>((value >> 8) | (value << 8));
    memcpy(field, &value, sizeof value);
}

inline void SwapInt16(BYTE* field) { SwapUInt16(field); }

inline void SwapUInt32(BYTE* field) {
    DWORD value;
    memcpy(&value, field, sizeof value);
    value = (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) | (value << 24);
    memcpy(field, &value, sizeof value);
}

inline void SwapFloat(BYTE* field) { SwapUInt32(field); }

inline void SwapDouble(BYTE* field) {
    DWORD high, low;
    memcpy(&high, field, sizeof high);
    memcpy(&low, field + 4, sizeof low);
    SwapUInt32(reinterpret_cast<BYTE*>(&high));
    SwapUInt32(reinterpret_cast<BYTE*>(&low));
    memcpy(field, &low, sizeof low);
    memcpy(field + 4, &high, sizeof high);
}
