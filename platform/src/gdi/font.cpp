#include "gdi/font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SIZES_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/handles.h"
#include "gdi/text_fit.h"

namespace skv::gdi {

namespace {

// Character height when lfHeight is 0, as the 8-point system font has it.
constexpr int kDefaultCharHeight = 11;

constexpr char kPreferredSans[] = "Liberation Sans";

// FreeType's library object is not thread-safe; every FreeType and fontconfig call, and every
// font's lazy state, is under this one lock. Drawing happens on the UI thread, so it is idle.
std::mutex& FontMutex() {
    static std::mutex mutex;
    return mutex;
}

// Null when FreeType does not start, and then fonts work without a face. The library is never shut
// down, so a font destroyed at exit can still close its face.
FT_Library Library() {
    static FT_Library library = [] {
        FT_Library lib = nullptr;
        if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
        return lib;
    }();
    return library;
}

// One face for each font file and index, for the process's life, and on it a size for each font:
// the screen's fonts are a few sizes of two files, and a face apiece would map the file and
// hold FreeType's tables once a size. Null when FreeType cannot open it. Under the lock.
FT_Face SharedFace(const char* file, int index) {
    struct Kept {
        std::string file;
        int index;
        FT_Face face;
    };
    static std::vector<Kept> kept;
    for (const Kept& k : kept)
        if (k.index == index && k.file == file) return k.face;
    FT_Face face = nullptr;
    if (FT_New_Face(Library(), file, index, &face) != 0) return nullptr;
    kept.push_back({file, index, face});
    return face;
}

// Gives the face name as UTF-8, which fontconfig expects, stopping at the terminator or at
// LF_FACESIZE units. U+00E9, for example, becomes the bytes C3 A9.
std::string NarrowFaceName(const WCHAR* name) {
    std::string out;
    for (int i = 0; i < LF_FACESIZE && name[i]; ++i) {
        char32_t c = name[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            // Surrogates cannot name a face; a lone one becomes U+FFFD.
            if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// The family in the high four bits is tested before the pitch in the low two, so FF_ROMAN with
// FIXED_PITCH gives serif, while fixed pitch with no family gives monospace.
const char* GenericFamily(BYTE pitchAndFamily) {
    switch (pitchAndFamily & 0xF0) {
    case FF_ROMAN: return "serif";
    case FF_MODERN: return "monospace";
    default: break;
    }
    return (pitchAndFamily & 0x03) == FIXED_PITCH ? "monospace" : "sans-serif";
}

// The glyph's coverage points into pixels, so once a glyph has been handed out this must be
// neither copied over nor have its vector resized.
struct StoredGlyph {
    Glyph glyph;
    std::vector<std::uint8_t> pixels;
};

}  // namespace

class Font {
public:
    explicit Font(const LOGFONTW& request, bool stock) : request_(request), stock_(stock) {
        request_.lfFaceName[LF_FACESIZE - 1] = 0;
    }
    ~Font() {
        if (size_) {
            std::lock_guard lock(FontMutex());
            FT_Done_Size(size_);
        }
    }
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    const LOGFONTW& Request() const { return request_; }
    bool Stock() const { return stock_; }

    const FontMetrics& Metrics() {
        // Loaded once and never changed after: read without the lock from then on.
        if (ready_.load(std::memory_order_acquire)) return metrics_;
        std::lock_guard lock(FontMutex());
        EnsureLoaded();
        return metrics_;
    }

    const Glyph& GlyphFor(char32_t c) {
        // A glyph is rendered once and never changed after: every paint after the first reads
        // it without the lock.
        if (c < kDirect)
            if (const StoredGlyph* g = direct_[c].load(std::memory_order_acquire)) return g->glyph;
        std::lock_guard lock(FontMutex());
        EnsureLoaded();
        if (c < kDirect) {
            // Another thread may have rendered the glyph while this one waited. The lock already
            // orders the two, so a relaxed load is enough.
            if (const StoredGlyph* g = direct_[c].load(std::memory_order_relaxed)) return g->glyph;
            return Render(c).glyph;
        }
        // An insertion can rehash the map, so even a lookup needs the lock here.
        auto it = others_.find(c);
        if (it != others_.end()) return it->second.glyph;
        return Render(c).glyph;
    }

private:
    static constexpr char32_t kDirect = 256;

    void EnsureLoaded() {
        if (loaded_) return;
        // Set before the work, so a failed load is not tried again: the font keeps its faceless
        // metrics for life. Readers outside the lock go by ready_, which is set last.
        loaded_ = true;
        Open();
        ComputeMetrics();
        ready_.store(true, std::memory_order_release);
    }

    void Open() {
        FT_Library lib = Library();
        if (!lib) return;
        std::string face = NarrowFaceName(request_.lfFaceName);
        // Face names match regardless of case, as on the handheld.
        const bool system = FcStrCmpIgnoreCase(reinterpret_cast<const FcChar8*>(face.c_str()),
                                               reinterpret_cast<const FcChar8*>("System")) == 0;
        FcPattern* pattern = FcPatternCreate();
        if (!pattern) return;
        if (!face.empty() && !system)
            FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(face.c_str()));
        const char* generic = system ? "sans-serif" : GenericFamily(request_.lfPitchAndFamily);
        // The handheld's sans face has these metrics; the usual default sans is wider, and the
        // labels were laid out for the narrower one.
        if (std::strcmp(generic, "sans-serif") == 0)
            FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(kPreferredSans));
        // The generic family comes last, so a face that is not installed falls back to it.
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(generic));
        int weight = request_.lfWeight <= 0 ? FW_NORMAL : request_.lfWeight > 1000 ? 1000 : request_.lfWeight;
        FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
        FcPatternAddInteger(pattern, FC_SLANT, request_.lfItalic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(nullptr, pattern, &result);
        FcPatternDestroy(pattern);
        if (!match) return;

        FcChar8* file = nullptr;
        int index = 0;
        int matchedWeight = FC_WEIGHT_REGULAR;
        FcBool embolden = FcFalse;
        FcMatrix* matrix = nullptr;
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
            face_ = SharedFace(reinterpret_cast<const char*>(file), index);
        if (face_ && (!FT_IS_SCALABLE(face_) || FT_New_Size(face_, &size_) != 0)) {
            face_ = nullptr;
            size_ = nullptr;
        }
        FcPatternGetInteger(match, FC_WEIGHT, 0, &matchedWeight);
        FcPatternGetBool(match, FC_EMBOLDEN, 0, &embolden);
        if (face_ && FcPatternGetMatrix(match, FC_MATRIX, 0, &matrix) == FcResultMatch && matrix) {
            const FT_Matrix m{static_cast<FT_Fixed>(matrix->xx * 65536.0), static_cast<FT_Fixed>(matrix->xy * 65536.0),
                              static_cast<FT_Fixed>(matrix->yx * 65536.0), static_cast<FT_Fixed>(matrix->yy * 65536.0)};
            transformed_ = m.xy != 0 || m.yx != 0 || m.xx != 0x10000 || m.yy != 0x10000;
            transform_ = m;
        }
        FcPatternDestroy(match);
        // A bold request that found no bold face is emboldened.
        bold_ = weight >= FW_SEMIBOLD;
        embolden_ = face_ && (embolden || (bold_ && matchedWeight < FC_WEIGHT_DEMIBOLD));
    }

    void ComputeMetrics() {
        // Far beyond any screen; keeps a wild request from asking FreeType for huge bitmaps.
        constexpr LONG kLargest = 1000;
        LONG h = request_.lfHeight < -kLargest ? -kLargest : request_.lfHeight > kLargest ? kLargest : request_.lfHeight;
        metrics_.weight = bold_ ? FW_BOLD : (request_.lfWeight > 0 ? request_.lfWeight : FW_NORMAL);
        if (!face_) {
            // No face at all: keep layout sane, draw nothing.
            int cell = h > 0 ? h : (h < 0 ? -h : kDefaultCharHeight) * 6 / 5;
            if (cell < 1) cell = 1;
            metrics_.ascent = cell * 4 / 5;
            metrics_.descent = cell - metrics_.ascent;
            metrics_.internalLeading = cell - (h < 0 ? -h : cell * 5 / 6);
            metrics_.averageWidth = metrics_.maxWidth = cell / 2 > 0 ? cell / 2 : 1;
            return;
        }
        double units = face_->units_per_EM ? face_->units_per_EM : 2048;
        double asc = face_->ascender;
        double desc = -static_cast<double>(face_->descender);
        double average = 0;
        if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2)); os2 && os2->version != 0xFFFF) {
            if (os2->usWinAscent + os2->usWinDescent > 0) {
                asc = os2->usWinAscent;
                desc = os2->usWinDescent;
            }
            average = os2->xAvgCharWidth;
        }
        if (asc + desc <= 0) {
            asc = units * 0.8;
            desc = units * 0.2;
        }
        double ppem = 0;
        int cell = 0;
        if (h > 0) {
            cell = h;
            ppem = cell * units / (asc + desc);
        } else {
            ppem = h < 0 ? -static_cast<double>(h) : kDefaultCharHeight;
            cell = static_cast<int>(std::lround(ppem * (asc + desc) / units));
        }
        if (cell < 1) cell = 1;
        Use();
        FT_Set_Char_Size(face_, 0, static_cast<FT_F26Dot6>(std::lround(ppem * 64)), 72, 72);
        metrics_.ascent = static_cast<int>(std::lround(asc * cell / (asc + desc)));
        metrics_.descent = cell - metrics_.ascent;
        metrics_.internalLeading = cell - static_cast<int>(std::lround(ppem));
        if (metrics_.internalLeading < 0) metrics_.internalLeading = 0;
        metrics_.maxWidth = static_cast<int>(std::lround(face_->max_advance_width * ppem / units));
        if (average > 0) {
            metrics_.averageWidth = static_cast<int>(std::lround(average * ppem / units));
        } else {
            metrics_.averageWidth = Render(U'x').glyph.advance;
        }
        if (metrics_.averageWidth < 1) metrics_.averageWidth = 1;
    }

    // Under the lock: the face shared with the other fonts of its file drawn at this font's size,
    // slanted as its match says.
    void Use() {
        FT_Activate_Size(size_);
        FT_Set_Transform(face_, transformed_ ? &transform_ : nullptr, nullptr);
    }

    // Under the lock. A glyph of the first 256 code points is published only once it is whole.
    StoredGlyph& Render(char32_t c) {
        // The array is part of the font and never moves, so the pointer published below stays
        // valid for the font's life.
        StoredGlyph& g = c < kDirect ? direct_store_[c] : others_[c];
        Draw(g, c);
        if (c < kDirect) direct_[c].store(&g, std::memory_order_release);
        return g;
    }

    void Draw(StoredGlyph& g, char32_t c) {
        if (!face_) {
            g.glyph.advance = metrics_.averageWidth;
            return;
        }
        Use();
        if (FT_Load_Char(face_, c, FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT) != 0) return;
        FT_GlyphSlot slot = face_->glyph;
        if (embolden_) FT_GlyphSlot_Embolden(slot);
        if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return;
        const FT_Bitmap& bm = slot->bitmap;
        g.glyph.advance = static_cast<int>((slot->advance.x + 32) >> 6);
        g.glyph.left = slot->bitmap_left;
        g.glyph.top = slot->bitmap_top;
        g.glyph.width = static_cast<int>(bm.width);
        g.glyph.rows = static_cast<int>(bm.rows);
        g.pixels.assign(static_cast<std::size_t>(g.glyph.width) * static_cast<std::size_t>(g.glyph.rows), 0);
        for (int y = 0; y < g.glyph.rows; ++y) {
            const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
            std::uint8_t* dst = g.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(g.glyph.width);
            for (int x = 0; x < g.glyph.width; ++x) {
                if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
                    dst[x] = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
                else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY)
                    dst[x] = static_cast<std::uint8_t>(bm.num_grays == 256 ? src[x] : src[x] * 255 / (bm.num_grays - 1));
            }
        }
        g.glyph.coverage = g.pixels.empty() ? nullptr : g.pixels.data();
    }

    LOGFONTW request_;
    bool stock_;
    bool loaded_ = false;  // under the lock: loading has begun
    std::atomic<bool> ready_{false};  // the face and metrics are loaded
    bool bold_ = false;
    bool embolden_ = false;
    FT_Face face_ = nullptr;  // shared: SharedFace's
    FT_Size size_ = nullptr;  // this font's own
    bool transformed_ = false;
    FT_Matrix transform_{};
    FontMetrics metrics_;
    std::atomic<const StoredGlyph*> direct_[kDirect] = {};
    StoredGlyph direct_store_[kDirect];
    // Node-based, so a glyph's address stays put while others are added.
    std::unordered_map<char32_t, StoredGlyph> others_;
};

namespace {

using FontTable = HandleTable<Font, HandleKind::Font>;

FontTable& Table() {
    FontMutex();  // made first so that it outlives the fonts at exit
    static FontTable table;
    return table;
}

}  // namespace

std::uint32_t FontTableAdd(const LOGFONTW& request) { return Table().Add(std::make_shared<Font>(request, false)); }

std::shared_ptr<Font> LookupFont(HFONT font) { return Table().Get(HandleValue(font)); }

HFONT SystemFont() {
    static const HFONT system = [] {
        LOGFONTW lf{};
        const char16_t name[] = u"System";
        // Copies the terminator too.
        std::memcpy(lf.lfFaceName, name, sizeof(name));
        lf.lfWeight = FW_NORMAL;
        return HandleFromValue<HFONT>(Table().Add(std::make_shared<Font>(lf, true)));
    }();
    return system;
}

// The caller's shared pointer keeps the font alive even if its handle is deleted meanwhile. Null
// comes back only when the system font itself is not in the table.
std::shared_ptr<Font> FontOrSystem(HFONT font) {
    if (font) {
        if (auto f = LookupFont(font)) return f;
    }
    return LookupFont(SystemFont());
}

bool DeleteFont(HFONT font) {
    auto f = LookupFont(font);
    if (!f) return false;
    if (!f->Stock()) Table().Remove(HandleValue(font));
    return true;
}

const FontMetrics& MetricsOf(Font& font) { return font.Metrics(); }
const Glyph& GlyphOf(Font& font, char32_t codePoint) { return font.GlyphFor(codePoint); }
const LOGFONTW& RequestOf(const Font& font) { return font.Request(); }

// Returns the same handle for the same base and step, so repeated calls do not fill the font
// table. Null means no smaller font is to be had, and the caller has to cope.
HFONT SmallerFont(HFONT hfont, int smaller) {
    // A few labels' worth: each font a label uses, one or two steps down.
    struct Made {
        HFONT base;
        int smaller;
        HFONT font;
    };
    static std::mutex lock;
    static std::array<Made, 32> made{};
    static std::size_t count = 0;
    auto base = FontOrSystem(hfont);
    if (!base || smaller <= 0) return nullptr;
    // Null and the system font's own handle then share one entry.
    if (!hfont) hfont = SystemFont();
    std::lock_guard guard(lock);
    for (std::size_t i = 0; i < count; ++i)
        if (made[i].base == hfont && made[i].smaller == smaller) return made[i].font;
    if (count == made.size()) return nullptr;
    LOGFONTW lf = RequestOf(*base);
    // Height 0 has no size to subtract from, so the default is written out as a character height.
    LONG height = lf.lfHeight != 0 ? lf.lfHeight : -kDefaultCharHeight;
    LONG size = (height < 0 ? -height : height) - smaller;
    // Below this a text is no longer legible on the handheld's screen.
    if (size < 6) return nullptr;
    // Keeps the sign, and so the meaning, of the height: -11 made 2 smaller is -9.
    lf.lfHeight = height < 0 ? -size : size;
    std::uint32_t value = FontTableAdd(lf);
    if (!value) return nullptr;
    made[count++] = Made{hfont, smaller, HandleFromValue<HFONT>(value)};
    return made[count - 1].font;
}

SIZE DialogBaseUnits(HFONT hfont) {
    auto font = FontOrSystem(hfont);
    if (!font) return SIZE{0, 0};
    int total = 0;
    for (char32_t c = U'A'; c <= U'Z'; ++c) total += font->GlyphFor(c).advance;
    for (char32_t c = U'a'; c <= U'z'; ++c) total += font->GlyphFor(c).advance;
    const FontMetrics& m = font->Metrics();
    // Halving the sum of both alphabets over 26 rounds the average to nearest: a total of 338
    // gives 13, then (13 + 1) / 2 = 7 for an average of 6.5.
    return SIZE{(total / 26 + 1) / 2, m.ascent + m.descent};
}

LONG HeightFromPoints(int points) {
    // Rounded to nearest, as MulDiv(points, 96, 72) would.
    long long num = static_cast<long long>(points) * 96;
    // Division truncates towards zero, so half the divisor is added away from zero. For 10 points,
    // (960 + 36) / 72 is 13, and the result is -13.
    long long q = (num >= 0 ? num + 36 : num - 36) / 72;
    return static_cast<LONG>(-q);
}

}  // namespace skv::gdi

HFONT CreateFontIndirectW(const LOGFONTW* font) {
    if (!font) return nullptr;
    std::uint32_t value = skv::gdi::FontTableAdd(*font);
    return value ? skv::HandleFromValue<HFONT>(value) : nullptr;
}
