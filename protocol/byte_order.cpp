/*
 * Reverses one field's bytes in place; signed and float fields go through the unsigned swap of
 * their width, so no value is converted on the way.
 */
#include "protocol/byte_order.h"

#include <cstring>

void SwapUInt16(BYTE* field) {
    WORD value;
    std::memcpy(&value, field, sizeof value);
    // 0x1234 gives 0x123412 in int arithmetic; the cast drops the top, leaving 0x3412.
    value = static_cast<WORD>((value >> 8) | (value << 8));
    std::memcpy(field, &value, sizeof value);
}

void SwapInt16(BYTE* field) { SwapUInt16(field); }

void SwapUInt32(BYTE* field) {
    DWORD value;
    std::memcpy(&value, field, sizeof value);
    value = (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) | (value << 24);
    std::memcpy(field, &value, sizeof value);
}

void SwapFloat(BYTE* field) { SwapUInt32(field); }

void SwapDouble(BYTE* field) {
    // Four exchanges turn eight bytes: 0 with 7, up to 3 with 4.
    for (int i = 0; i < 4; ++i) {
        BYTE b = field[i];
        field[i] = field[7 - i];
        field[7 - i] = b;
    }
}
