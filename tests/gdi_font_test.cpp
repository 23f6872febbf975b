// Font matching and sizing, measured on what the fonts draw.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <cstring>

#include "gdi_testing.h"
#include "platform.h"

namespace {

using skv::testing::FindInk;

// Tests how font requests become drawn text, by measuring the result. Request fills a LOGFONTW,
// CreateFontIndirectW makes a font from it, and the fixture's Metrics and Width select that font
// into the test's screen DC and read its height or a text's width. Both leave the font selected,
// so drawing that follows them uses it. Other checks draw on a screen cleared to white and look
// for ink. A font and a brush at namespace scope cover creation during static initialisation.
std::string Ascii(const char16_t* text) {
    std::string out;
    for (; *text; ++text) out.push_back(static_cast<char>(*text));
    return out;
}

// Fields not set here stay zero, so with an empty face only family and pitch guide the choice.
LOGFONTW Request(LONG height, LONG weight, BYTE family, const char16_t* face = u"") {
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfPitchAndFamily = family;
    // The + 1 copies the terminator too. Name and terminator together must fit lfFaceName; "DejaVu
    // Math TeX Gyre" takes 21 units.
    std::memcpy(lf.lfFaceName, face, (std::char_traits<char16_t>::length(face) + 1) * sizeof(char16_t));
    return lf;
}

// Made before main, as the program's own fonts are.
const LOGFONTW g_globalRequest = Request(20, FW_BOLD, FF_SWISS);
// Needs g_globalRequest defined above it: within one source file, such objects are initialised in
// order of definition.
const HFONT g_globalFont = CreateFontIndirectW(&g_globalRequest);
const HBRUSH g_globalBrush = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));

class Fonts : public ::testing::Test {
protected:
    void SetUp() override {
        skv::testing::ClearScreen(0xFFFFFF);
        dc = skv::testing::CreateScreenDC();
        ASSERT_NE(dc, nullptr);
    }
    void TearDown() override { skv::testing::ReleaseTestDC(dc); }

    TEXTMETRICW Metrics(HFONT font) {
        SelectObject(dc, font);
        TEXTMETRICW tm{};
        EXPECT_TRUE(GetTextMetricsW(dc, &tm));
        return tm;
    }
    LONG Width(HFONT font, const char16_t* text) {
        SelectObject(dc, font);
        SIZE size{};
        EXPECT_TRUE(GetTextExtentPoint32W(dc, text, static_cast<int>(std::char_traits<char16_t>::length(text)), &size));
        return size.cx;
    }

    HDC dc = nullptr;
};

TEST_F(Fonts, PositiveHeightIsTheCellHeight) {
    for (LONG height : {50, 20, 15}) {
        for (LONG weight : {FW_NORMAL, FW_BOLD}) {
            SCOPED_TRACE(::testing::Message() << "height " << height << " weight " << weight);
            LOGFONTW lf = Request(height, weight, FF_SWISS);
            HFONT font = CreateFontIndirectW(&lf);
            TEXTMETRICW tm = Metrics(font);
            EXPECT_NEAR(tm.tmAscent + tm.tmDescent, height, 1);
            EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);

            // What is drawn fits the cell: a line with ascenders and descenders stays inside it.
            skv::testing::ClearScreen(0xFFFFFF);
            SetBkMode(dc, TRANSPARENT);
            RECT r{0, 100, 240, 100 + height};
            // DT_NOCLIP lets glyphs that are too tall leave ink outside the cell, and the search
            // below covers the whole screen to find it.
            DrawTextW(dc, u"Hgjpq", -1, &r, DT_SINGLELINE | DT_NOCLIP);
            auto ink = FindInk({0, 0, 240, 320}, 0xFFFFFF);
            EXPECT_GE(ink.bounds.top, 100);
            EXPECT_LE(ink.bounds.bottom, 100 + height + 1);
            // At height 50 the ink must span more than 30 pixels, at 15 more than 9. Without this,
            // tiny glyphs would pass the two checks above.
            EXPECT_GT(ink.bounds.bottom - ink.bounds.top, height * 3 / 5) << "glyphs are scaled to the cell";
            DeleteObject(font);
        }
    }
}

// A negative lfHeight leaves internal leading out, so -30 gives a cell taller than 30 once the
// leading is added.
TEST_F(Fonts, NegativeHeightIsTheCharacterHeight) {
    LOGFONTW lf = Request(-30, FW_NORMAL, FF_SWISS);
    HFONT font = CreateFontIndirectW(&lf);
    TEXTMETRICW tm = Metrics(font);
    EXPECT_NEAR(tm.tmHeight - tm.tmInternalLeading, 30, 1);
    EXPECT_GT(tm.tmHeight, 30);

    // Height 0 asks for a default size; the bounds accept 9 to 29 pixels.
    LOGFONTW zero = Request(0, FW_NORMAL, FF_SWISS);
    HFONT byDefault = CreateFontIndirectW(&zero);
    TEXTMETRICW d = Metrics(byDefault);
    EXPECT_GT(d.tmHeight, 8);
    EXPECT_LT(d.tmHeight, 30);
    DeleteObject(font);
    DeleteObject(byDefault);
}

TEST_F(Fonts, BoldPaintsHeavierStrokes) {
    auto inked = [&](LONG weight, const char16_t* face) {
        // By character height: the second face's cell is mostly room for tall symbols.
        LOGFONTW lf = Request(-16, weight, FF_SWISS, face);
        HFONT font = CreateFontIndirectW(&lf);
        SelectObject(dc, font);
        skv::testing::ClearScreen(0xFFFFFF);
        RECT r{0, 0, 240, 40};
        DrawTextW(dc, u"Skelvorin 1234", -1, &r, DT_SINGLELINE);
        // Count strongly inked pixels, so anti-aliased fringes do not decide it.
        int dark = 0;
        // Each comparison adds 1 for a pixel whose low byte is below 96, over the same 240 by 40
        // area the text is drawn in.
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 240; ++x) dark += (skv::testing::ScreenPixel(x, y) & 0xFF) < 0x60;
        DeleteObject(font);
        return dark;
    };
    // The second face has no bold style where it is installed, so bold is made by emboldening;
    // where it is missing, fontconfig's fallback still has to paint bold.
    for (const char16_t* face : {u"", u"DejaVu Math TeX Gyre"}) {
        SCOPED_TRACE(face[0] ? "a face without a bold style" : "by family");
        int normal = inked(FW_NORMAL, face);
        int bold = inked(FW_BOLD, face);
        EXPECT_GT(normal, 50);
        // Integer arithmetic: 101 dark pixels for normal give 505 / 4 = 126, so bold needs at
        // least 127.
        EXPECT_GT(bold, normal * 5 / 4);
    }
    LOGFONTW lf = Request(20, FW_BOLD, FF_SWISS);
    HFONT font = CreateFontIndirectW(&lf);
    EXPECT_EQ(Metrics(font).tmWeight, FW_BOLD);
    DeleteObject(font);
}

// A handle does not tell which face was picked, so widths stand in for it: the same sample with
// equal widths counts as the same face.
TEST_F(Fonts, FamilyAndFaceChooseTheFace) {
    auto make = [](BYTE family, const char16_t* face = u"") {
        LOGFONTW lf = Request(20, FW_NORMAL, family, face);
        return CreateFontIndirectW(&lf);
    };
    HFONT mono = make(FF_MODERN);
    HFONT fixedPitch = make(FF_DONTCARE | FIXED_PITCH);
    HFONT sans = make(FF_SWISS);
    HFONT dontCare = make(FF_DONTCARE);
    HFONT system = make(FF_DONTCARE, u"System");
    HFONT serif = make(FF_ROMAN);
    // FF_ROMAN alone would give the serif face, so matching sans shows that the name outweighs the
    // family.
    HFONT lowerSystem = make(FF_ROMAN, u"system");
    HFONT missingSerif = make(FF_ROMAN, u"No Such Face Anywhere");

    EXPECT_EQ(Width(mono, u"iiii"), Width(mono, u"WWWW")) << "monospace";
    EXPECT_EQ(Width(fixedPitch, u"iiii"), Width(fixedPitch, u"WWWW"));
    EXPECT_LT(Width(sans, u"iiii"), Width(sans, u"WWWW"));
    const char16_t* sample = u"Skelvorin v1.1 status";
    EXPECT_EQ(Width(dontCare, sample), Width(sans, sample)) << "no family means sans-serif";
    EXPECT_EQ(Width(system, sample), Width(sans, sample)) << "\"System\" is a sans-serif face";
    EXPECT_NE(Width(serif, sample), Width(sans, sample));
    EXPECT_EQ(Width(lowerSystem, sample), Width(sans, sample)) << "face names ignore case";
    EXPECT_EQ(Width(missingSerif, sample), Width(serif, sample)) << "a missing face falls back to the family";
    for (HFONT f : {mono, fixedPitch, sans, dontCare, system, serif, lowerSystem, missingSerif}) DeleteObject(f);
}

// The panel's labels were laid out for the handheld's narrow sans face; the usual default sans
// is wide enough to push these texts out of their labels.
TEST_F(Fonts, SwissIsTheNarrowSansFace) {
    struct Case {
        LONG height;
        LONG weight;
        const char16_t* text;
        LONG low;
        LONG high;
    } cases[] = {
        {50, FW_BOLD, u"00", 46, 52},
        {15, FW_BOLD, u"10Mhz:", 40, 48},
        {20, FW_BOLD, u" Manual Holdover (99999 s)", 222, 240},
    };
    for (const Case& c : cases) {
        LOGFONTW lf = Request(c.height, c.weight, FF_SWISS);
        HFONT font = CreateFontIndirectW(&lf);
        LONG width = Width(font, c.text);
        // Ascii narrows each unit to one char, which works because these texts are plain ASCII.
        std::printf("width of \"%s\" at %d px: %d\n", Ascii(c.text).c_str(), static_cast<int>(c.height), static_cast<int>(width));
        EXPECT_GE(width, c.low) << Ascii(c.text);
        EXPECT_LE(width, c.high) << Ascii(c.text);
        DeleteObject(font);
    }
}

TEST_F(Fonts, MadeInAGlobalInitialiser) {
    ASSERT_NE(g_globalFont, nullptr);
    ASSERT_NE(g_globalBrush, nullptr);
    EXPECT_EQ(g_globalBrush, GetStockObject(BLACK_BRUSH));
    // Metrics also selects the global font, so the text below is drawn with it.
    EXPECT_NEAR(Metrics(g_globalFont).tmHeight, 20, 1);
    SetBkMode(dc, TRANSPARENT);
    RECT r{0, 0, 240, 40};
    EXPECT_GT(DrawTextW(dc, u"global", -1, &r, DT_SINGLELINE), 0);
    EXPECT_GT(FindInk(r, 0xFFFFFF).count, 30);
}

TEST_F(Fonts, SystemFontIsTheDefaultAndStock) {
    HFONT system = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
    ASSERT_NE(system, nullptr);
    // Read before anything is selected, so these are the metrics of the font a new DC starts with.
    TEXTMETRICW fresh{};
    ASSERT_TRUE(GetTextMetricsW(dc, &fresh));
    EXPECT_EQ(fresh.tmHeight, Metrics(system).tmHeight);
    EXPECT_TRUE(DeleteObject(system));
    EXPECT_EQ(Metrics(system).tmHeight, fresh.tmHeight) << "a stock font survives DeleteObject";
}

// The height of -11 is 8 * 96 / 72 = 10.67, rounded, and negative because a point size measures
// the character height, not the cell.
TEST_F(Fonts, DialogBaseUnitsOfAnEightPointFont) {
    // 8 points on the handheld's 96-dpi screen.
    LOGFONTW lf = Request(-11, FW_NORMAL, FF_DONTCARE, u"System");
    HFONT font = CreateFontIndirectW(&lf);
    SIZE units = skv::testing::DialogBaseUnits(font);
    TEXTMETRICW tm = Metrics(font);
    EXPECT_EQ(units.cy, tm.tmHeight);
    // The average of the 52 letters, rounded.
    SelectObject(dc, font);
    SIZE letters{};
    GetTextExtentPoint32W(dc, u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &letters);
    // Dividing by 26 gives twice the average, and adding 1 before halving rounds it: a width of
    // 338 gives 13, then 14 / 2 = 7.
    EXPECT_EQ(units.cx, (letters.cx / 26 + 1) / 2);
    EXPECT_GE(units.cx, 4);
    EXPECT_LE(units.cx, 9);
    DeleteObject(font);
}

}  // namespace
