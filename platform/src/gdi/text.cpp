// Text: measuring, line breaking and drawing glyphs into the framebuffer through a device context.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "gdi/dc.h"
#include "gdi/font.h"
#include "gdi/framebuffer.h"
#include "gdi/text_fit.h"

namespace skv::gdi {
namespace {

// Reads one character at `p`, moving past it; with `prefix`, '&' marks the next character (set
// in `marked`, drawn underlined) and "&&" is a literal '&'. False at the end.
bool NextChar(const WCHAR*& p, const WCHAR* end, bool prefix, char32_t& c, bool* marked = nullptr) {
    if (marked) *marked = false;
    if (prefix) {
        if (p < end && *p == u'&') {
            ++p;
            if (p < end && *p == u'&') {
                ++p;
                c = U'&';
                return true;
            }
            if (marked) *marked = true;
        }
    }
    if (p >= end) return false;
    char32_t u = *p++;
    if (u >= 0xD800 && u < 0xDC00 && p < end && *p >= 0xDC00 && *p < 0xE000) {
        u = 0x10000 + ((u - 0xD800) << 10) + (static_cast<char32_t>(*p) - 0xDC00);
        ++p;
    } else if (u >= 0xD800 && u < 0xE000) {
        u = 0xFFFD;
    }
    c = u;
    return true;
}

struct Layout {
    Font& font;
    bool prefix;
    bool expandTabs;
    int tabStop;

    int Advance(char32_t c, int x) const {
        if (c == U'\t' && expandTabs) return tabStop - x % tabStop;
        if (c < 0x20) return 0;
        return GlyphOf(font, c).advance;
    }

    int Width(const WCHAR* p, const WCHAR* end) const {
        int w = 0;
        char32_t c = 0;
        while (NextChar(p, end, prefix, c)) w += Advance(c, w);
        return w;
    }
};

// How DrawTextW's format lays text out: prefixes, tabs at eight average widths.
Layout TextLayout(Font& font, const FontMetrics& m, UINT format) {
    return Layout{font, (format & DT_NOPREFIX) == 0, (format & DT_EXPANDTABS) != 0,
                  8 * (m.averageWidth > 0 ? m.averageWidth : 1)};
}

bool IsLineBreak(WCHAR c) { return c == u'\n' || c == u'\r'; }

// Calls `line(begin, end, width)` for each line of the text, in order, without allocating.
template <class F>
void ForEachLine(const Layout& layout, const WCHAR* text, const WCHAR* end, bool singleLine, bool wordBreak,
                 int maxWidth, F&& line) {
    const WCHAR* pos = text;
    while (pos < end) {
        const WCHAR* hard = pos;
        if (singleLine) {
            hard = end;
        } else {
            while (hard < end && !IsLineBreak(*hard)) ++hard;
        }
        const WCHAR* stop = hard;
        const WCHAR* next = hard;
        int width = 0;
        if (wordBreak && !singleLine) {
            const WCHAR* p = pos;
            const WCHAR* runStart = nullptr;  // the space run before the last word
            int runWidth = 0;
            bool prevSpace = false;
            bool broke = false;
            char32_t c = 0;
            while (p < hard) {
                const WCHAR* q = p;
                if (!NextChar(q, hard, layout.prefix, c)) break;
                bool space = c == U' ';
                if (space && !prevSpace) {
                    runStart = p;
                    runWidth = width;
                }
                int adv = layout.Advance(c, width);
                if (!space && width + adv > maxWidth && p != pos) {
                    if (runStart && runStart != pos) {
                        stop = runStart;
                        width = runWidth;
                        next = runStart;
                        while (next < hard && *next == u' ') ++next;
                    } else {
                        // One word wider than the line stays whole, as the platform draws it;
                        // the clip cuts what does not fit.
                        const WCHAR* wordEnd = p;
                        while (wordEnd < hard && *wordEnd != u' ') ++wordEnd;
                        stop = wordEnd;
                        width = layout.Width(pos, stop);
                        next = wordEnd;
                        while (next < hard && *next == u' ') ++next;
                    }
                    broke = true;
                    break;
                }
                width += adv;
                prevSpace = space;
                p = q;
            }
            if (!broke) {
                stop = hard;
                next = hard;
            }
        } else {
            width = layout.Width(pos, stop);
        }
        line(pos, stop, width);
        pos = next;
        if (pos < end && pos == hard) {
            // A hard break: CR LF, LF or CR.
            if (*pos == u'\r' && pos + 1 < end && pos[1] == u'\n') pos += 2;
            else ++pos;
        }
    }
}

// Each channel (s * a + d * (255 - a) + 127) / 255, rounded. Red and blue are worked side by side
// in one word: each one's sum stays below 65536, so neither reaches into the other, and
// (v + 1 + (v >> 8)) >> 8 is v / 255 for every such sum.
SKV_PIXEL_LOOP std::uint32_t Blend(std::uint32_t dst, std::uint32_t src, unsigned a) {
    if (a >= 255) return src;
    const unsigned inv = 255 - a;
    std::uint32_t rb = (src & 0xFF00FFu) * a + (dst & 0xFF00FFu) * inv + 0x7F007Fu;
    rb = ((rb + 0x10001u + ((rb >> 8) & 0xFF00FFu)) >> 8) & 0xFF00FFu;
    std::uint32_t g = ((src >> 8) & 0xFFu) * a + ((dst >> 8) & 0xFFu) * inv + 0x7Fu;
    g = (g + 1 + (g >> 8)) >> 8;
    return rb | (g << 8);
}

// The text colour over a background at every coverage, made once for each pair of colours: a
// glyph over that background (opaque text, or a label its brush has just filled) takes its
// pixels from here instead of blending each one. Never changed once made, so read without a lock.
struct Shades {
    std::uint32_t background;
    std::uint32_t text;
    std::uint32_t at[256];
};

// Null once the table is full (more pairs than any screen shows): the caller blends instead.
const Shades* ShadesOf(std::uint32_t background, std::uint32_t text) {
    static std::array<Shades, 16> table;
    static std::atomic<std::size_t> made{0};
    static std::mutex making;
    auto find = [&](std::size_t count) -> const Shades* {
        for (std::size_t i = 0; i < count; ++i)
            if (table[i].background == background && table[i].text == text) return &table[i];
        return nullptr;
    };
    if (const Shades* s = find(made.load(std::memory_order_acquire))) return s;
    std::lock_guard lock(making);
    const std::size_t count = made.load(std::memory_order_relaxed);
    if (const Shades* s = find(count)) return s;
    if (count == table.size()) return nullptr;
    Shades& s = table[count];
    s.background = background;
    s.text = text;
    for (unsigned a = 0; a < 256; ++a) s.at[a] = Blend(background, text, a);
    made.store(count + 1, std::memory_order_release);
    return &s;
}

// A glyph's pixels in `box` (screen), the glyph's top-left at (gx, gy). `fresh`: nothing but the
// background is under the box yet, so the shades are written unread.
SKV_PIXEL_LOOP void PutGlyph(Framebuffer& fb, const Glyph& g, int gx, int gy, const RECT& box, std::uint32_t color,
                             std::uint32_t background, const Shades* shades, bool fresh) {
    for (LONG sy = box.top; sy < box.bottom; ++sy) {
        const std::uint8_t* src = g.coverage + (sy - gy) * g.width;
        std::uint32_t* row = fb.Row(sy);
        if (fresh) {
            for (LONG sx = box.left; sx < box.right; ++sx) row[sx] = shades->at[src[sx - gx]];
            continue;
        }
        for (LONG sx = box.left; sx < box.right; ++sx) {
            unsigned a = src[sx - gx];
            std::uint32_t under = row[sx];
            if (shades && under == background)
                row[sx] = shades->at[a];
            else if (a)
                row[sx] = Blend(under, color, a);
        }
    }
}

// Draws one line with its cell's top-left at screen (x, y), clipped to `clip`.
void DrawLine(const DeviceContext& dc, Font& font, const Layout& layout, const WCHAR* p, const WCHAR* end, int x,
              int y, int width, bool opaque, const RECT& clip, const int* dx = nullptr) {
    const FontMetrics& m = MetricsOf(font);
    RECT cell{x, y, x + width, y + m.ascent + m.descent};
    // A line wholly above or below the clip (most of a long text in a short label) costs nothing.
    if (cell.bottom <= clip.top || cell.top >= clip.bottom) return;
    if (opaque) FillScreenRect(Intersect(cell, clip), PixelFromColor(dc.bkColor));
    Framebuffer& fb = Screen();
    std::uint32_t color = PixelFromColor(dc.textColor);
    const std::uint32_t background = PixelFromColor(dc.bkColor);
    const Shades* shades = ShadesOf(background, color);
    int baseline = y + m.ascent;
    int pen = 0;
    RECT touched{0, 0, 0, 0};
    // Right of this, the opaque cell holds nothing but its background yet: a glyph wholly in
    // that part is its shades, unread.
    const RECT filled = opaque ? Intersect(cell, clip) : RECT{0, 0, 0, 0};
    LONG clean = filled.left;
    char32_t c = 0;
    int index = 0;
    bool marked = false;
    while (NextChar(p, end, layout.prefix, c, &marked)) {
        // One look-up a character: a control character has no glyph, and only a tab advances.
        const Glyph* g = c >= 0x20 ? &GlyphOf(font, c) : nullptr;
        int adv = dx ? dx[index] : g ? g->advance : layout.Advance(c, pen);
        ++index;
        if (marked && m.descent > 1) {
            RECT line = Intersect(RECT{x + pen, baseline + 1, x + pen + adv, baseline + 2}, clip);
            FillScreenRect(line, color);
            clean = std::max(clean, line.right);
        }
        if (g) {
            int gx = x + pen + g->left;
            int gy = baseline - g->top;
            RECT box = Intersect(RECT{gx, gy, gx + g->width, gy + g->rows}, clip);
            if (!IsEmpty(box) && g->coverage) {
                const bool fresh = shades && !IsEmpty(filled) && box.left >= clean && box.right <= filled.right &&
                                   box.top >= filled.top && box.bottom <= filled.bottom;
                PutGlyph(fb, *g, gx, gy, box, color, background, shades, fresh);
                clean = std::max(clean, box.right);
                if (IsEmpty(touched)) {
                    touched = box;
                } else {
                    if (box.left < touched.left) touched.left = box.left;
                    if (box.top < touched.top) touched.top = box.top;
                    if (box.right > touched.right) touched.right = box.right;
                    if (box.bottom > touched.bottom) touched.bottom = box.bottom;
                }
            }
        }
        pen += adv;
    }
    fb.MarkDirty(touched);
}

int LengthOf(LPCWSTR text, int count) {
    if (count >= 0) return count;
    int n = 0;
    while (text[n]) ++n;
    return n;
}

}  // namespace

TextFit FitText(HFONT hfont, const WCHAR* text, int count, const RECT& box, UINT format) {
    TextFit fit;
    auto font = FontOrSystem(hfont);
    if (!font || !text) return fit;
    const WCHAR* end = text + LengthOf(text, count);
    const FontMetrics& m = MetricsOf(*font);
    const int lineHeight = m.ascent + m.descent;
    const Layout layout = TextLayout(*font, m, format);
    const bool single = (format & DT_SINGLELINE) != 0;
    const int boxWidth = box.right - box.left;
    ForEachLine(layout, text, end, single, (format & DT_WORDBREAK) != 0, boxWidth,
                [&](const WCHAR*, const WCHAR*, int width) {
                    ++fit.lines;
                    if (width > boxWidth) fit.clipped = true;
                });
    if (fit.lines * lineHeight > box.bottom - box.top) fit.clipped = true;
    return fit;
}

}  // namespace skv::gdi

using namespace skv::gdi;

int DrawTextW(HDC hdc, LPCWSTR text, int count, LPRECT rect, UINT format) {
    auto dc = Lookup(hdc);
    if (!dc || !text || !rect) return 0;
    auto font = FontOrSystem(dc->font);
    if (!font) return 0;
    const WCHAR* end = text + LengthOf(text, count);
    const FontMetrics& m = MetricsOf(*font);
    const int lineHeight = m.ascent + m.descent;
    const Layout layout = TextLayout(*font, m, format);
    const bool single = (format & DT_SINGLELINE) != 0;
    const bool wordBreak = (format & DT_WORDBREAK) != 0;
    const int boxWidth = rect->right - rect->left;

    if (format & DT_CALCRECT) {
        int lines = 0;
        int widest = 0;
        ForEachLine(layout, text, end, single, wordBreak, boxWidth, [&](const WCHAR*, const WCHAR*, int width) {
            ++lines;
            if (width > widest) widest = width;
        });
        rect->right = rect->left + widest;
        rect->bottom = rect->top + lines * lineHeight;
        return lines * lineHeight;
    }

    // Vertical placement applies to a single line only, as the platform does it.
    int top = rect->top;
    if (single && (format & DT_VCENTER)) top = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
    else if (single && (format & DT_BOTTOM)) top = rect->bottom - lineHeight;
    const bool opaque = dc->bkMode == OPAQUE;
    int y = top;
    ForEachClip(*dc, [&](const RECT& piece) {
        RECT clip = piece;
        if (!(format & DT_NOCLIP)) clip = Intersect(clip, ToScreen(*dc, *rect));
        if (IsEmpty(clip)) return;
        y = top;
        ForEachLine(layout, text, end, single, wordBreak, boxWidth, [&](const WCHAR* b, const WCHAR* e, int width) {
            int x = rect->left;
            if (format & DT_CENTER) x = rect->left + (boxWidth - width) / 2;
            else if (format & DT_RIGHT) x = rect->right - width;
            DrawLine(*dc, *font, layout, b, e, x + dc->origin.x, y + dc->origin.y, width, opaque, clip);
            y += lineHeight;
        });
    });
    if (y == top) {
        // Nothing of it is visible: the height is still the text's.
        ForEachLine(layout, text, end, single, wordBreak, boxWidth,
                    [&](const WCHAR*, const WCHAR*, int) { y += lineHeight; });
    }
    if (single && (format & (DT_VCENTER | DT_BOTTOM))) return y - rect->top;
    return y - top;
}

BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count, const int* dx) {
    auto dc = Lookup(hdc);
    if (!dc) return FALSE;
    auto font = FontOrSystem(dc->font);
    if (!font) return FALSE;
    if (rect && (options & ETO_OPAQUE))
        ForEachClip(*dc, [&](const RECT& piece) {
            FillScreenRect(Intersect(ToScreen(*dc, *rect), piece), PixelFromColor(dc->bkColor));
        });
    if (!text || count == 0) return TRUE;
    const Layout layout{*font, false, false, 1};
    const WCHAR* end = text + count;
    int width = 0;
    if (dx) {
        for (UINT i = 0; i < count; ++i) width += dx[i];
    } else {
        width = layout.Width(text, end);
    }
    ForEachClip(*dc, [&](const RECT& piece) {
        RECT clip = piece;
        if (rect && (options & ETO_CLIPPED)) clip = Intersect(clip, ToScreen(*dc, *rect));
        if (IsEmpty(clip)) return;
        DrawLine(*dc, *font, layout, text, end, x + dc->origin.x, y + dc->origin.y, width, dc->bkMode == OPAQUE, clip,
                 dx);
    });
    return TRUE;
}

BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW* metrics) {
    auto dc = Lookup(hdc);
    if (!dc || !metrics) return FALSE;
    auto font = FontOrSystem(dc->font);
    if (!font) return FALSE;
    const FontMetrics& m = MetricsOf(*font);
    metrics->tmHeight = m.ascent + m.descent;
    metrics->tmAscent = m.ascent;
    metrics->tmDescent = m.descent;
    metrics->tmInternalLeading = m.internalLeading;
    metrics->tmExternalLeading = 0;
    metrics->tmAveCharWidth = m.averageWidth;
    metrics->tmMaxCharWidth = m.maxWidth;
    metrics->tmWeight = m.weight;
    return TRUE;
}

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int count, SIZE* size) {
    auto dc = Lookup(hdc);
    if (!dc || !size || count < 0 || (!text && count > 0)) return FALSE;
    auto font = FontOrSystem(dc->font);
    if (!font) return FALSE;
    const FontMetrics& m = MetricsOf(*font);
    const Layout layout{*font, false, false, 1};
    size->cx = count ? layout.Width(text, text + count) : 0;
    size->cy = m.ascent + m.descent;
    return TRUE;
}
