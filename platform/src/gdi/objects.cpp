// The calls that take any kind of object, and the screen's metrics.
#include "core/handles.h"
#include "gdi/brush.h"
#include "gdi/dc.h"
#include "gdi/font.h"
#include "gdi/framebuffer.h"
#include "platform/gdi.h"

// Any index other than SYSTEM_FONT is left to the brush code.
HGDIOBJ GetStockObject(int object) {
    if (object == SYSTEM_FONT) return skv::gdi::SystemFont();
    return skv::gdi::StockBrush(object);
}

// The kind comes from the handle's value and picks the table to delete from; a handle of any other
// kind gives FALSE.
BOOL DeleteObject(HGDIOBJ object) {
    std::uint32_t value = skv::HandleValue(object);
    switch (skv::HandleKindOf(value)) {
    case skv::HandleKind::Brush: return skv::gdi::DeleteBrush(static_cast<HBRUSH>(object)) ? TRUE : FALSE;
    case skv::HandleKind::Font: return skv::gdi::DeleteFont(static_cast<HFONT>(object)) ? TRUE : FALSE;
    default: return FALSE;
    }
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
    auto dc = skv::gdi::Lookup(hdc);
    if (!dc) return nullptr;
    std::uint32_t value = skv::HandleValue(object);
    switch (skv::HandleKindOf(value)) {
    case skv::HandleKind::Brush: {
        // A handle that is no longer live changes nothing in the DC.
        if (!skv::gdi::LookupBrush(static_cast<HBRUSH>(object))) return nullptr;
        // A DC with no brush chosen reports the white stock brush, so the caller can always select
        // the returned handle back. Fonts do the same with the system font.
        HBRUSH old = dc->brush ? dc->brush : skv::gdi::StockBrush(WHITE_BRUSH);
        dc->brush = static_cast<HBRUSH>(object);
        return old;
    }
    case skv::HandleKind::Font: {
        if (!skv::gdi::LookupFont(static_cast<HFONT>(object))) return nullptr;
        HFONT old = dc->font ? dc->font : skv::gdi::SystemFont();
        // Only the handle is stored, so selecting a font does not keep it alive.
        dc->font = static_cast<HFONT>(object);
        return old;
    }
    default: return nullptr;
    }
}

int GetSystemMetrics(int index) {
    switch (index) {
    case SM_CXSCREEN: return skv::gdi::kScreenWidth;
    case SM_CYSCREEN: return skv::gdi::kScreenHeight;
    case SM_CXICON:
    case SM_CYICON: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    // An unknown index gives 0.
    default: return 0;
    }
}
