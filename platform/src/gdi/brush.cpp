/*
 * Keeps brushes in a handle table and fills rectangles with them. Creating a brush adds it to the
 * table and gives out its handle; filling looks up both context and brush, moves the rectangle to
 * screen pixels and paints the part inside each clip piece.
 */
#include "gdi/brush.h"

#include <array>

#include "core/handles.h"
#include "gdi/dc.h"
#include "gdi/framebuffer.h"

namespace skv::gdi {
namespace {

using BrushTable = HandleTable<Brush, HandleKind::Brush>;

BrushTable& Table() {
    static BrushTable table;
    return table;
}

HBRUSH Add(Brush brush) {
    std::uint32_t value = Table().Add(std::make_shared<Brush>(brush));
    return value ? HandleFromValue<HBRUSH>(value) : nullptr;
}

}  // namespace

std::uint32_t BrushTableAdd(Brush brush) { return Table().Add(std::make_shared<Brush>(brush)); }

std::shared_ptr<Brush> LookupBrush(HBRUSH brush) { return Table().Get(HandleValue(brush)); }

HBRUSH StockBrush(int object) {
    // Made on first use, so GetStockObject works from any global initialiser.
    static const std::array<HBRUSH, 6> stock = [] {
        // The stock constants serve as the indexes, so they must stay within 0 to 5.
        std::array<HBRUSH, 6> s{};
        s[WHITE_BRUSH] = Add({RGB(255, 255, 255), false, true});
        s[LTGRAY_BRUSH] = Add({RGB(192, 192, 192), false, true});
        s[GRAY_BRUSH] = Add({RGB(128, 128, 128), false, true});
        s[DKGRAY_BRUSH] = Add({RGB(64, 64, 64), false, true});
        s[BLACK_BRUSH] = Add({RGB(0, 0, 0), false, true});
        s[NULL_BRUSH] = Add({0, true, true});
        return s;
    }();
    if (object < 0 || object >= static_cast<int>(stock.size())) return nullptr;
    return stock[static_cast<std::size_t>(object)];
}

bool DeleteBrush(HBRUSH brush) {
    auto b = LookupBrush(brush);
    if (!b) return false;
    // A stock brush stays in the table, yet the caller is told the deletion succeeded.
    if (!b->stock) Table().Remove(HandleValue(brush));
    return true;
}

}  // namespace skv::gdi

HBRUSH CreateSolidBrush(COLORREF color) {
    skv::gdi::StockBrush(WHITE_BRUSH);  // the stock brushes take the first slots
    std::uint32_t value = skv::gdi::BrushTableAdd({color & 0x00FFFFFFu, false, false});
    return value ? skv::HandleFromValue<HBRUSH>(value) : nullptr;
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH hbrush) {
    auto dc = skv::gdi::Lookup(hdc);
    auto brush = skv::gdi::LookupBrush(hbrush);
    if (!dc || !brush || !rect) return 0;
    // Painting nothing counts as success here; 0 is kept for a failed lookup or a null rectangle.
    if (brush->hollow) return 1;
    // With the origin at (10, 20), the client rectangle 0,0,5,5 becomes 10,20,15,25; a clip piece
    // whose left edge is 12 then leaves 12,20,15,25 to fill.
    const RECT target = skv::gdi::ToScreen(*dc, *rect);
    skv::gdi::ForEachClip(*dc, [&](const RECT& piece) {
        skv::gdi::FillScreenRect(skv::gdi::Intersect(target, piece), skv::gdi::PixelFromColor(brush->color));
    });
    return 1;
}
