// Fonts: a LOGFONTW request, matched with fontconfig and drawn with FreeType on first use. A
// sans-serif request (FF_SWISS, FF_DONTCARE, the "System" face) asks for Liberation Sans first,
// then the generic family: the labels were laid out for its widths.
// The handle is valid at once (CreateFontIndirectW runs in global initialisers); the face is
// loaded lazily. Glyphs are rendered once and kept per font for the life of the font, so a paint
// costs the pixels it draws, not FreeType's work.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/gdi.h"

namespace skv::gdi {

struct FontMetrics {
    int ascent = 0;   // baseline below the cell's top
    int descent = 0;  // cell height = ascent + descent
    int internalLeading = 0;
    int averageWidth = 0;
    int maxWidth = 0;
    int weight = FW_NORMAL;
};

// An anti-aliased glyph: coverage 0..255, `rows` x `width`, placed `left` right of the pen
// and `top` above the baseline.
struct Glyph {
    int advance = 0;
    int left = 0;
    int top = 0;
    int width = 0;
    int rows = 0;
    const std::uint8_t* coverage = nullptr;
};

class Font;

// Null for a handle that is not a live font.
std::shared_ptr<Font> LookupFont(HFONT font);
// The stock system font (face "System"), made on first use.
HFONT SystemFont();
// The font of `font`, or the system font when it is null or no longer valid.
std::shared_ptr<Font> FontOrSystem(HFONT font);
bool DeleteFont(HFONT font);
std::uint32_t FontTableAdd(const LOGFONTW& request);  // 0 when the table is full

const FontMetrics& MetricsOf(Font& font);
// The cached glyph of a code point; loads it on first use. Valid as long as the font lives. Once
// rendered, any thread reads it without taking a lock.
const Glyph& GlyphOf(Font& font, char32_t codePoint);
// What the font asked for.
const LOGFONTW& RequestOf(const Font& font);

// Dialog base units of a font: the average width of the 52 Latin letters and the cell height.
SIZE DialogBaseUnits(HFONT font);
// lfHeight of a font of `points` points on the handheld's 96-dpi screen (8 points: -11).
LONG HeightFromPoints(int points);

}  // namespace skv::gdi
