// Brushes: a solid colour, or the null brush that paints nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/gdi.h"

namespace skv::gdi {

struct Brush {
    COLORREF color = 0;
    bool hollow = false;  // NULL_BRUSH
    bool stock = false;   // survives DeleteObject
};

// Null for a handle that is not a live brush.
std::shared_ptr<Brush> LookupBrush(HBRUSH brush);
HBRUSH StockBrush(int object);  // WHITE_BRUSH .. NULL_BRUSH; null for others
bool DeleteBrush(HBRUSH brush);
std::uint32_t BrushTableAdd(Brush brush);  // 0 when the table is full

}  // namespace skv::gdi
