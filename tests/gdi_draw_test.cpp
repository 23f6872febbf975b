// Rectangles, colours and text placement, drawn through device contexts onto the screen.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "gdi_testing.h"
#include "platform.h"

namespace {

using skv::testing::FindInk;
using skv::testing::Ink;
using skv::testing::ScreenPixel;

// Screen pixels read as 0x00RRGGBB, the reverse of a COLORREF's channel order. White is the same
// in both, and it is the background most ink searches compare against.
constexpr std::uint32_t kWhite = 0xFFFFFF;

LOGFONTW Font(LONG height, LONG weight = FW_NORMAL) {
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfPitchAndFamily = FF_SWISS;
    return lf;
}

// `text` over `under` at coverage `a`, each channel rounded: what anti-aliased text must give.
std::uint32_t Blend(std::uint32_t text, std::uint32_t under, unsigned a) {
    std::uint32_t out = 0;
    // Adding 127 before the division rounds to the nearest value. Text 250 over 10 at coverage 128
    // gives (32000 + 1270 + 127) / 255 = 130. Coverage 0 returns `under` and 255 returns `text`
    // unchanged, and no channel can exceed 255 and spill into the next.
    for (int shift : {0, 8, 16}) {
        unsigned t = (text >> shift) & 0xFF, u = (under >> shift) & 0xFF;
        out |= ((t * a + u * (255 - a) + 127) / 255) << shift;
    }
    return out;
}

// Gives each test a white screen and a context with a 20-high font selected. Tests that need
// another origin or clip make a second context and must select the font into that one themselves.
class Draw : public ::testing::Test {
protected:
    void SetUp() override {
        skv::testing::ClearScreen(kWhite);
        dc = skv::testing::CreateScreenDC();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests use the
        // context and font without checking them again.
        ASSERT_NE(dc, nullptr);
        LOGFONTW lf = Font(20);
        font = CreateFontIndirectW(&lf);
        ASSERT_NE(font, nullptr);
        SelectObject(dc, font);
        TEXTMETRICW tm{};
        // Must follow SelectObject, because the metrics describe the selected font. Tests count
        // lines in units of this height instead of assuming the 20 that was asked for.
        ASSERT_TRUE(GetTextMetricsW(dc, &tm));
        lineHeight = tm.tmHeight;
    }
    void TearDown() override {
        // The context goes first because the font is still selected in it.
        skv::testing::ReleaseTestDC(dc);
        DeleteObject(font);
    }
    // Width and height that DrawTextW would take for the text.
    RECT Measure(const char16_t* text, LONG width, UINT format) {
        // The rectangle starts at 10, 10, so callers take differences of its edges or subtract 10.
        // With DT_CALCRECT the call writes the measured extent back into `r`.
        RECT r{10, 10, 10 + width, 200};
        DrawTextW(dc, text, -1, &r, format | DT_CALCRECT);
        return r;
    }

    HDC dc = nullptr;
    HFONT font = nullptr;
    LONG lineHeight = 0;
};

TEST_F(Draw, FillRectFillsExactlyItsClippedRectangle) {
    struct Case {
        const char* name;
        POINT origin;
        RECT clip;  // screen
        RECT rect;  // client
        RECT expected;  // screen
    };
    // Each expected rectangle is the client rectangle moved by the origin, then cut by the clip
    // and the 240 by 320 screen. {0, 0, 100, 100} at origin {50, 60} becomes {50, 60, 150, 160},
    // which the clip reduces to {55, 70, 70, 90}. All zeros stand for no ink.
    const Case cases[] = {
        {"inside", {0, 0}, {0, 0, 240, 320}, {10, 20, 30, 25}, {10, 20, 30, 25}},
        {"moved by the origin", {50, 60}, {0, 0, 240, 320}, {10, 20, 30, 25}, {60, 80, 80, 85}},
        {"cut by the clip", {50, 60}, {55, 70, 70, 90}, {0, 0, 100, 100}, {55, 70, 70, 90}},
        {"cut by the screen", {0, 0}, {0, 0, 240, 320}, {230, 310, 260, 340}, {230, 310, 240, 320}},
        {"negative client coordinates", {100, 100}, {0, 0, 240, 320}, {-5, -5, 5, 5}, {95, 95, 105, 105}},
        {"outside the clip", {0, 0}, {0, 0, 50, 50}, {60, 60, 70, 70}, {0, 0, 0, 0}},
        {"inverted", {0, 0}, {0, 0, 240, 320}, {30, 30, 20, 20}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        skv::testing::ClearScreen(kWhite);
        HDC clipped = skv::testing::CreateTestDC(c.origin, c.clip);
        // As a COLORREF this is 0x00563412, so the pixel check below also proves that red and blue
        // change places on the way to the screen.
        HBRUSH brush = CreateSolidBrush(RGB(0x12, 0x34, 0x56));
        // Success is expected in every case, including those where the clip or an inverted
        // rectangle leaves nothing to paint.
        EXPECT_NE(FillRect(clipped, &c.rect, brush), 0);
        Ink ink = FindInk({0, 0, 240, 320}, kWhite);
        LONG area = (c.expected.right - c.expected.left) * (c.expected.bottom - c.expected.top);
        // A count equal to the area, together with matching bounds, means the rectangle is filled
        // without gaps and nothing lies outside it. With area 0 the count alone decides, as there
        // are no bounds to compare.
        EXPECT_EQ(ink.count, area);
        if (area > 0) {
            EXPECT_EQ(ink.bounds.left, c.expected.left);
            EXPECT_EQ(ink.bounds.top, c.expected.top);
            EXPECT_EQ(ink.bounds.right, c.expected.right);
            EXPECT_EQ(ink.bounds.bottom, c.expected.bottom);
            EXPECT_EQ(ScreenPixel(c.expected.left, c.expected.top), 0x123456u);  // 0x00RRGGBB
        }
        DeleteObject(brush);
        skv::testing::ReleaseTestDC(clipped);
    }
}

TEST_F(Draw, StockBrushesHaveTheirColoursAndSurviveDeleteObject) {
    struct Case {
        int object;
        std::uint32_t pixel;
    };
    const Case cases[] = {{WHITE_BRUSH, 0xFFFFFF}, {LTGRAY_BRUSH, 0xC0C0C0}, {GRAY_BRUSH, 0x808080},
                          {DKGRAY_BRUSH, 0x404040}, {BLACK_BRUSH, 0x000000}};
    // Green is no stock brush's colour, so the first case cannot pass on a leftover pixel. Each
    // later case paints over a different grey or white.
    skv::testing::ClearScreen(0x00FF00);
    RECT r{0, 0, 4, 4};
    for (const Case& c : cases) {
        auto brush = static_cast<HBRUSH>(GetStockObject(c.object));
        EXPECT_EQ(brush, GetStockObject(c.object));
        // Deleting a stock object reports success but must leave it usable: the same handle paints
        // on the next line.
        EXPECT_TRUE(DeleteObject(brush));
        EXPECT_NE(FillRect(dc, &r, brush), 0);
        EXPECT_EQ(ScreenPixel(1, 1), c.pixel) << c.object;
    }
    // BLACK_BRUSH is last in the table, so black is what the null brush has to leave in place.
    // Reordering the cases would change the pixel expected here.
    EXPECT_NE(FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(NULL_BRUSH))), 0);
    EXPECT_EQ(ScreenPixel(1, 1), 0x000000u) << "the null brush paints nothing";
}

TEST_F(Draw, DeadHandlesFailCleanly) {
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    ASSERT_TRUE(DeleteObject(brush));
    // The first delete ends the handle's life, so a second one has to fail, and so does the fill
    // that follows.
    EXPECT_FALSE(DeleteObject(brush));
    RECT r{0, 0, 10, 10};
    EXPECT_EQ(FillRect(dc, &r, brush), 0);

    LOGFONTW lf = Font(12);
    HFONT gone = CreateFontIndirectW(&lf);
    ASSERT_TRUE(DeleteObject(gone));
    EXPECT_EQ(SelectObject(dc, gone), nullptr);

    HDC released = skv::testing::CreateScreenDC();
    skv::testing::ReleaseTestDC(released);
    // The colour calls report failure as CLR_INVALID because 0 is a valid colour, black. The mode,
    // fill and text calls report it as 0.
    EXPECT_EQ(SetTextColor(released, 0), CLR_INVALID);
    EXPECT_EQ(GetBkColor(released), CLR_INVALID);
    EXPECT_EQ(SetBkMode(released, TRANSPARENT), 0);
    EXPECT_EQ(FillRect(released, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))), 0);
    EXPECT_EQ(DrawTextW(released, u"x", -1, &r, 0), 0);
    // The screen is still white from SetUp, so a single inked pixel would show that one of the
    // failing calls drew something.
    EXPECT_EQ(FindInk({0, 0, 240, 320}, kWhite).count, 0);
}

TEST_F(Draw, SelectObjectReturnsWhatWasSelected) {
    HDC fresh = skv::testing::CreateScreenDC();
    // A new context starts with the system font and the white brush, and those are what the first
    // select of each kind returns. Fonts and brushes are tracked apart: the brush select below
    // returns a brush although a font was selected just before.
    EXPECT_EQ(SelectObject(fresh, font), GetStockObject(SYSTEM_FONT));
    EXPECT_EQ(SelectObject(fresh, GetStockObject(SYSTEM_FONT)), font);
    HBRUSH brush = CreateSolidBrush(0);
    EXPECT_EQ(SelectObject(fresh, brush), GetStockObject(WHITE_BRUSH));
    // Puts the stock brush back before the delete, so the context no longer holds the brush that
    // is destroyed.
    EXPECT_EQ(SelectObject(fresh, GetStockObject(WHITE_BRUSH)), brush);
    DeleteObject(brush);
    skv::testing::ReleaseTestDC(fresh);
}

TEST_F(Draw, ColourSettersReturnThePreviousColours) {
    EXPECT_EQ(GetTextColor(dc), 0x000000u);
    EXPECT_EQ(GetBkColor(dc), 0xFFFFFFu);
    // Each expected value is what the call before it set, so the order matters. The first calls
    // return the defaults: black text, a white background and OPAQUE mode.
    EXPECT_EQ(SetTextColor(dc, RGB(255, 0, 0)), 0x000000u);
    EXPECT_EQ(SetTextColor(dc, RGB(0, 255, 0)), RGB(255, 0, 0));
    EXPECT_EQ(SetBkColor(dc, RGB(0, 0, 0)), 0xFFFFFFu);
    EXPECT_EQ(SetBkColor(dc, RGB(1, 2, 3)), RGB(0, 0, 0));
    EXPECT_EQ(GetTextColor(dc), RGB(0, 255, 0));
    EXPECT_EQ(GetBkColor(dc), RGB(1, 2, 3));
    EXPECT_EQ(SetBkMode(dc, TRANSPARENT), OPAQUE);
    EXPECT_EQ(SetBkMode(dc, OPAQUE), TRANSPARENT);
}

TEST_F(Draw, TextIsDrawnInTheContextsColours) {
    // Red text on a blue background, as COLORREF 0x00BBGGRR; pixels come out 0x00RRGGBB.
    SetTextColor(dc, RGB(255, 0, 0));
    SetBkColor(dc, RGB(0, 0, 255));
    RECT r{0, 0, 240, 40};
    ASSERT_GT(DrawTextW(dc, u"HMW", -1, &r, DT_SINGLELINE | DT_NOPREFIX), 0);
    // Pure red and pure blue are counted, and edge pixels that mix them fall in none of the three.
    // White contains green, so `other` staying 0 also shows that the opaque cell covers all 40
    // columns.
    int red = 0, blue = 0, other = 0;
    for (int y = 0; y < lineHeight; ++y) {
        for (int x = 0; x < 40; ++x) {
            std::uint32_t p = ScreenPixel(x, y);
            if (p == 0xFF0000) {
                ++red;
            } else if (p == 0x0000FF) {
                ++blue;
            } else if ((p & 0x00FF00) != 0) {
                ++other;  // a blend of red and blue has no green
            }
        }
    }
    EXPECT_GT(red, 20) << "solid strokes in the text colour";
    EXPECT_GT(blue, 20) << "the opaque cell in the background colour";
    EXPECT_EQ(other, 0);
    EXPECT_EQ(ScreenPixel(100, 5), kWhite) << "opaque fills only the text's cell";

    // Transparent: what lay under the text stays, strokes are still in the text colour.
    skv::testing::ClearScreen(0x00FF00);
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, u"HMW", -1, &r, DT_SINGLELINE | DT_NOPREFIX);
    // Searching against green finds only what the text changed. An opaque fill would turn up here
    // as blue ink.
    Ink ink = FindInk({0, 0, 240, 40}, 0x00FF00);
    EXPECT_GT(ink.count, 20);
    // Looks at the top row in the leftmost inked column, where a filled cell would have replaced
    // the green.
    EXPECT_EQ(ScreenPixel(ink.bounds.left, 0), 0x00FF00u) << "no background fill at the cell's top";
}

// Every pixel of anti-aliased text is the text colour over what lay beneath at the glyph's
// coverage, each channel (text * a + under * (255 - a) + 127) / 255: over the context's own
// background colour (opaque text) and over any other (transparent text) alike.
TEST_F(Draw, AntiAliasedEdgesBlendExactly) {
    RECT r{0, 0, 240, 40};
    // The text's cell, and white over black in it: the coverage itself.
    const LONG width = Measure(u"Wag 8%", 240, DT_SINGLELINE | DT_NOPREFIX).right - 10;
    ASSERT_GT(width, 20);
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkColor(dc, RGB(0, 0, 0));
    DrawTextW(dc, u"Wag 8%", -1, &r, DT_SINGLELINE | DT_NOPREFIX);
    std::vector<unsigned> coverage;
    int edges = 0;
    for (int y = 0; y < lineHeight; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint32_t p = ScreenPixel(x, y);
            // Equal channels mean that one coverage value serves red, green and blue. With white
            // over black, (255 * a + 0 + 127) / 255 is `a` itself, so any channel can be stored as
            // the coverage.
            ASSERT_TRUE((p & 0xFF) == (p >> 16) && (p & 0xFF) == ((p >> 8) & 0xFF)) << x << "," << y;
            coverage.push_back(p & 0xFF);
            if ((p & 0xFF) != 0 && (p & 0xFF) != 255) ++edges;
        }
    // With coverage of only 0 and 255 the cases below would pass without testing the rounding at
    // all.
    ASSERT_GT(edges, 50) << "anti-aliased edges to look at";

    struct Case {
        const char* name;
        COLORREF text;
        COLORREF background;  // CLR_INVALID: transparent, over `under`
        std::uint32_t under;
    };
    const Case cases[] = {
        {"opaque, odd channels", RGB(201, 3, 254), RGB(17, 240, 1), 0},
        {"opaque, the panel's cyan", RGB(0, 255, 255), RGB(0, 0, 0), 0},
        {"transparent over another colour", RGB(255, 128, 1), CLR_INVALID, 0x7F80FE},
        {"transparent, dark over light", RGB(10, 20, 30), CLR_INVALID, 0xFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool opaque = c.background != CLR_INVALID;
        // In the opaque cases this colour only resets the screen. The cell's own background then
        // covers it, and the comparison uses that background instead.
        skv::testing::ClearScreen(c.under);
        SetBkMode(dc, opaque ? OPAQUE : TRANSPARENT);
        if (opaque) SetBkColor(dc, c.background);
        SetTextColor(dc, c.text);
        DrawTextW(dc, u"Wag 8%", -1, &r, DT_SINGLELINE | DT_NOPREFIX);
        // Swaps red and blue to get from COLORREF order to pixel order: RGB(201, 3, 254) is
        // 0xFE03C9 as a COLORREF and 0xC903FE as a pixel.
        const std::uint32_t text = GetRValue(c.text) << 16 | GetGValue(c.text) << 8 | GetBValue(c.text);
        const std::uint32_t under =
            opaque ? GetRValue(c.background) << 16 | GetGValue(c.background) << 8 | GetBValue(c.background) : c.under;
        int wrong = 0;
        for (int y = 0; y < lineHeight; ++y)
            for (int x = 0; x < width; ++x) {
                // The index repeats the row by row order in which `coverage` was filled, so both
                // loops must keep the same width and nesting.
                unsigned a = coverage[static_cast<std::size_t>(y * width + x)];
                // The increment runs for every mismatch, but only the first three are printed. The
                // total is checked after the loops.
                if (ScreenPixel(x, y) != Blend(text, under, a) && wrong++ < 3)
                    ADD_FAILURE() << x << "," << y << ": " << std::hex << ScreenPixel(x, y) << " for coverage " << std::dec
                                  << a;
            }
        EXPECT_EQ(wrong, 0);
    }
    SetBkMode(dc, OPAQUE);
}

// Glyphs that overlap (placed closer than their width) each blend over what the one before left,
// in the opaque cell too: only a glyph over untouched background may take its pixels unread.
TEST_F(Draw, OverlappingGlyphsBlendOverEachOtherInOrder) {
    const int kStep = 6;
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkColor(dc, RGB(0, 0, 0));
    skv::testing::ClearScreen(0);
    ASSERT_TRUE(ExtTextOutW(dc, 0, 0, 0, nullptr, u"o", 1, nullptr));
    const int width = 40;
    std::vector<unsigned> one;  // one glyph's coverage, drawn alone at x 0
    for (int y = 0; y < lineHeight; ++y)
        for (int x = 0; x < width; ++x) one.push_back(ScreenPixel(x, y) & 0xFF);
    // Coverage is 0 outside the captured strip, meaning untouched background. The second glyph is
    // looked up at x - 6, which is negative in the first six columns.
    auto coverage = [&](int x, int y) { return x >= 0 && x < width ? one[static_cast<std::size_t>(y * width + x)] : 0u; };
    int overlapping = 0;
    for (int y = 0; y < lineHeight; ++y)
        for (int x = 0; x < width; ++x)
            if (coverage(x, y) && coverage(x - kStep, y)) ++overlapping;
    // Where only one glyph has coverage, the second blend changes nothing. Without shared pixels
    // the test would say nothing about blending in order.
    ASSERT_GT(overlapping, 5) << "the two glyphs overlap";

    SetTextColor(dc, RGB(250, 120, 5));
    SetBkColor(dc, RGB(10, 60, 200));
    skv::testing::ClearScreen(kWhite);
    // The first step puts the second glyph at x 6. The last one only widens the cell, to 6 + 18 =
    // 24, which is the 4 * kStep columns compared below.
    const int steps[] = {kStep, 3 * kStep};  // a cell wide enough to hold both glyphs
    ASSERT_TRUE(ExtTextOutW(dc, 0, 0, 0, nullptr, u"oo", 2, steps));
    int wrong = 0;
    for (int y = 0; y < lineHeight; ++y)
        for (int x = 0; x < 4 * kStep; ++x) {
            // The inner blend is the first glyph over the background and the outer one is the
            // second glyph over that result. For red at coverage 128 in both, 10 becomes 130 and
            // then (32000 + 16510 + 127) / 255 = 190. A second glyph blended over the bare
            // background would stop at 130.
            std::uint32_t want = Blend(0xFA7805, Blend(0xFA7805, 0x0A3CC8, coverage(x, y)), coverage(x - kStep, y));
            if (ScreenPixel(x, y) != want && wrong++ < 3)
                ADD_FAILURE() << x << "," << y << ": " << std::hex << ScreenPixel(x, y) << " instead of " << want;
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(Draw, HorizontalAlignment) {
    const RECT box{40, 100, 200, 140};
    struct Case {
        const char* name;
        UINT format;
        // Zero turns the centre check off. For the centred case the value is (40 + 200) / 2 = 120.
        LONG expectedCentre;  // of the inked pixels, within a few pixels
        bool leftEdge;
        bool rightEdge;
    };
    const Case cases[] = {
        {"left", DT_LEFT, 0, true, false},
        {"centre", DT_CENTER, (box.left + box.right) / 2, false, false},
        {"right", DT_RIGHT, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        skv::testing::ClearScreen(kWhite);
        // DrawTextW takes a rectangle it may write to, so it gets a copy and the box stays fixed
        // for the checks.
        RECT r = box;
        DrawTextW(dc, u"HHHH", -1, &r, c.format | DT_SINGLELINE);
        Ink ink = FindInk({0, 0, 240, 320}, kWhite);
        ASSERT_GT(ink.count, 0);
        EXPECT_GE(ink.bounds.left, box.left);
        EXPECT_LE(ink.bounds.right, box.right);
        if (c.leftEdge) {
            // The few pixels of slack allow for the blank margin a glyph can have inside its cell.
            EXPECT_LE(ink.bounds.left - box.left, 3);
        }
        if (c.rightEdge) {
            EXPECT_LE(box.right - ink.bounds.right, 3);
        }
        if (c.expectedCentre) {
            EXPECT_NEAR((ink.bounds.left + ink.bounds.right) / 2.0, c.expectedCentre, 3.0);
        }
    }
}

TEST_F(Draw, SingleLineVerticalCentre) {
    RECT r{0, 100, 240, 200};
    DrawTextW(dc, u"HHH", -1, &r, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    Ink ink = FindInk({0, 0, 240, 320}, kWhite);
    ASSERT_GT(ink.count, 0);
    // The cell is centred; the capitals sit in its upper part, so allow for the descent.
    EXPECT_NEAR((ink.bounds.top + ink.bounds.bottom) / 2.0, 150.0, lineHeight / 3.0 + 2);
    // Text left at the top of the box would have ink close to y 100. Asking for more than half a
    // line below that tells centred text from text that was never moved.
    EXPECT_GT(ink.bounds.top, 100 + lineHeight / 2);
}

TEST_F(Draw, WordBreakWrapsAtSpacesAndKeepsLongWordsWhole) {
    SIZE one{};
    ASSERT_TRUE(GetTextExtentPoint32W(dc, u"alpha beta", 10, &one));
    const LONG width = one.cx + 2;  // "alpha beta" fits, "alpha beta gamma" does not

    RECT fits = Measure(u"alpha beta gamma", width, DT_WORDBREAK);
    // Two lines, "alpha beta" and "gamma", with the width kept within the limit.
    EXPECT_EQ(fits.bottom - fits.top, 2 * lineHeight);
    EXPECT_LE(fits.right - fits.left, width);

    // Without DT_WORDBREAK the width is no limit, so the same text stays on one line and measures
    // wider than the rectangle passed in.
    RECT unwrapped = Measure(u"alpha beta gamma", width, 0);
    EXPECT_EQ(unwrapped.bottom - unwrapped.top, lineHeight);
    EXPECT_GT(unwrapped.right - unwrapped.left, width);

    // A word wider than the line is not cut into pieces: it keeps its line and the clip cuts it,
    // so a clock label too narrow for "00" still shows both digits' middle, not one digit.
    RECT longWord = Measure(u"WWWWWWWWWWWWWWWWWWWW ab", 60, DT_WORDBREAK);
    EXPECT_EQ(longWord.bottom - longWord.top, 2 * lineHeight);
    // The long word still takes one line of its own, with "ab" on the next, and the measured
    // rectangle grows past the 60 asked for.
    EXPECT_GT(longWord.right - longWord.left, 60);

    // Drawn: the second line's ink is one line below, starting at the left edge again.
    RECT r{20, 100, 20 + width, 200};
    DrawTextW(dc, u"alpha beta gamma", -1, &r, DT_WORDBREAK);
    // Splits the drawn area into strips one line high, so that ink can be assigned to the first or
    // second line.
    Ink first = FindInk({0, 100, 240, 100 + lineHeight}, kWhite);
    Ink second = FindInk({0, 100 + lineHeight, 240, 100 + 2 * lineHeight}, kWhite);
    EXPECT_GT(first.count, 0);
    EXPECT_GT(second.count, 0);
    // The space at the break must not be carried to the next line, where it would push "gamma"
    // away from x 20.
    EXPECT_LE(second.bounds.left - 20, 3);
    EXPECT_EQ(FindInk({0, 100 + 2 * lineHeight, 240, 320}, kWhite).count, 0);
}

TEST_F(Draw, LineFeedsBreakLines) {
    struct Case {
        const char16_t* text;
        UINT format;
        LONG lines;
    };
    // A carriage return with its line feed is one break. An empty line in the middle counts, but a
    // line feed at the end adds none. DT_SINGLELINE ignores breaks, and empty text has height 0.
    const Case cases[] = {
        {u"one\ntwo", 0, 2},
        {u"one\r\ntwo", 0, 2},
        {u"one\n\ntwo", 0, 3},
        {u"one\ntwo\n", 0, 2},
        {u"one\ntwo", DT_WORDBREAK, 2},
        {u"one\ntwo", DT_SINGLELINE, 1},
        {u"", 0, 0},
    };
    for (const Case& c : cases) {
        // Narrowing each char16_t to char works for the trace because the case texts are plain
        // ASCII.
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        RECT r = Measure(c.text, 200, c.format);
        EXPECT_EQ(r.bottom - r.top, c.lines * lineHeight);
    }
    RECT r{0, 0, 240, 200};
    DrawTextW(dc, u"one\r\ntwo", -1, &r, DT_LEFT);
    Ink second = FindInk({0, lineHeight, 240, 2 * lineHeight}, kWhite);
    EXPECT_GT(second.count, 0);
    EXPECT_LE(second.bounds.left, 3) << "the second line starts at the left edge";
}

TEST_F(Draw, AmpersandMarksTheNextCharacterUnlessNoPrefix) {
    auto width = [&](const char16_t* text, UINT format) {
        RECT r = Measure(text, 240, format | DT_SINGLELINE);
        return r.right - r.left;
    };
    // The marker takes no width of its own, a doubled one measures as a single '&', and one at the
    // end with nothing to mark disappears. With DT_NOPREFIX the '&' is an ordinary character and
    // adds its width.
    EXPECT_EQ(width(u"&File", 0), width(u"File", 0));
    EXPECT_EQ(width(u"A&&B", 0), width(u"A&B", DT_NOPREFIX));
    EXPECT_GT(width(u"&File", DT_NOPREFIX), width(u"File", 0));
    EXPECT_EQ(width(u"File&", 0), width(u"File", 0));

    // Drawn, the marked character is underlined and nothing else changes.
    RECT line{0, 0, 240, 40};
    DrawTextW(dc, u"File", -1, &line, DT_SINGLELINE);
    auto plain = skv::testing::ScreenPixels();
    skv::testing::ClearScreen(kWhite);
    DrawTextW(dc, u"F&ile", -1, &line, DT_SINGLELINE);
    auto marked = skv::testing::ScreenPixels();
    // The widths of "F" and "Fi" enclose the marked letter, so a changed pixel must have x from
    // f.cx up to but not including fi.cx.
    SIZE f{}, fi{};
    GetTextExtentPoint32W(dc, u"F", 1, &f);
    GetTextExtentPoint32W(dc, u"Fi", 2, &fi);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    int changed = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 240; ++x) {
            if (plain[y * 240 + x] == marked[y * 240 + x]) continue;
            ++changed;
            EXPECT_GE(x, f.cx);
            EXPECT_LT(x, fi.cx);
            // Rows 0 to tmAscent - 1 lie above the baseline, so the underline may start at row
            // tmAscent at the earliest.
            EXPECT_GT(y, tm.tmAscent - 1);
        }
    }
    EXPECT_GT(changed, 0);
    skv::testing::ClearScreen(kWhite);

    // Drawn, "&&" shows the same pixels as a literal '&'.
    RECT r{0, 0, 240, 40};
    DrawTextW(dc, u"A&&B", -1, &r, DT_SINGLELINE);
    auto withPrefix = skv::testing::ScreenPixels();
    skv::testing::ClearScreen(kWhite);
    DrawTextW(dc, u"A&B", -1, &r, DT_SINGLELINE | DT_NOPREFIX);
    EXPECT_TRUE(withPrefix == skv::testing::ScreenPixels());
}

TEST_F(Draw, NothingIsDrawnOutsideTheClip) {
    const RECT clip{50, 50, 120, 70};
    HDC clipped = skv::testing::CreateTestDC({40, 40}, clip);
    SelectObject(clipped, font);
    const char16_t* text = u"Clipped text that runs far beyond its box\nand a second line";
    struct Case {
        const char* name;
        RECT rect;  // client
        UINT format;
        RECT allowed;  // screen
    };
    // The origin is {40, 40}, so {15, 15, 50, 25} lands on {55, 55, 90, 65}, inside the clip, and
    // the rectangle itself is the limit. DT_NOCLIP lifts that limit, but the context's own clip
    // still holds.
    const Case cases[] = {
        {"rect inside the clip", {15, 15, 50, 25}, DT_WORDBREAK, {55, 55, 90, 65}},
        {"rect larger than the clip", {-40, -5, 300, 300}, DT_WORDBREAK, clip},
        {"no clip to the rect", {15, 15, 50, 25}, DT_NOCLIP, clip},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        skv::testing::ClearScreen(kWhite);
        RECT r = c.rect;
        DrawTextW(clipped, text, -1, &r, c.format);
        Ink inside = FindInk(c.allowed, kWhite);
        EXPECT_GT(inside.count, 0);
        // If the whole screen has as much ink as the allowed area, none lies outside it. The check
        // above keeps this from passing on an empty screen.
        EXPECT_EQ(FindInk({0, 0, 240, 320}, kWhite).count, inside.count);
    }
    skv::testing::ReleaseTestDC(clipped);
}

TEST_F(Draw, DrawingReportsWhatChangedForTheDisplay) {
    // Discards whatever was recorded before, so that the later take covers only what this test
    // draws.
    skv::testing::TakeScreenDirty();
    const std::uint64_t before = skv::testing::ScreenChangeCount();
    HDC clipped = skv::testing::CreateTestDC({0, 0}, {100, 100, 140, 130});
    SelectObject(clipped, font);
    RECT outside{0, 0, 50, 50};
    FillRect(clipped, &outside, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(skv::testing::ScreenChangeCount(), before) << "nothing drawn, nothing to show";

    SetBkMode(clipped, TRANSPARENT);
    // Starts 10 pixels left of the clip and runs beyond its right side, so an unclipped report
    // would give itself away in the checks below.
    RECT r{90, 100, 200, 200};
    DrawTextW(clipped, u"Dirty text", -1, &r, DT_SINGLELINE);
    EXPECT_GT(skv::testing::ScreenChangeCount(), before);
    RECT dirty = skv::testing::TakeScreenDirty();
    Ink ink = FindInk({0, 0, 240, 320}, kWhite);
    ASSERT_GT(ink.count, 0);
    // The reported area has to contain all the ink and may be larger than it, but it must stay
    // within the clip's edges.
    EXPECT_LE(dirty.left, ink.bounds.left);
    EXPECT_LE(dirty.top, ink.bounds.top);
    EXPECT_GE(dirty.right, ink.bounds.right);
    EXPECT_GE(dirty.bottom, ink.bounds.bottom);
    EXPECT_GE(dirty.left, 100);
    EXPECT_LE(dirty.right, 140);
    EXPECT_LE(dirty.bottom, 130);
    RECT none = skv::testing::TakeScreenDirty();
    EXPECT_TRUE(none.right <= none.left) << "a take clears it";
    skv::testing::ReleaseTestDC(clipped);
}

TEST_F(Draw, CalcRectMeasuresWithoutDrawing) {
    RECT r{5, 5, 100, 100};
    int height = DrawTextW(dc, u"measure me", -1, &r, DT_CALCRECT | DT_SINGLELINE);
    EXPECT_EQ(height, lineHeight);
    SIZE extent{};
    GetTextExtentPoint32W(dc, u"measure me", 10, &extent);
    // The rectangle began at 5, 5 with a width of 95, and it must come back with the text's own
    // extent. The return value, the rectangle and GetTextExtentPoint32W have to agree on the size.
    EXPECT_EQ(r.right - r.left, extent.cx);
    EXPECT_EQ(r.bottom - r.top, extent.cy);
    EXPECT_EQ(extent.cy, lineHeight);
    EXPECT_EQ(FindInk({0, 0, 240, 320}, kWhite).count, 0);
}

TEST_F(Draw, ExtTextOutDrawsAtThePointAndFillsItsRectangle) {
    SetBkColor(dc, RGB(0, 0, 0));
    SetTextColor(dc, RGB(255, 255, 255));
    RECT box{30, 30, 130, 60};
    // ETO_OPAQUE fills the whole box, not just the text's cell. The text is placed by the point
    // 40, 35 and not by the box's corner.
    ASSERT_TRUE(ExtTextOutW(dc, 40, 35, ETO_OPAQUE | ETO_CLIPPED, &box, u"Hi", 2, nullptr));
    EXPECT_EQ(ScreenPixel(31, 31), 0x000000u);
    EXPECT_EQ(ScreenPixel(129, 59), 0x000000u);
    // Right and bottom are exclusive: 129, 59 is the last filled pixel, and 130, 60 keeps the
    // white of the screen.
    EXPECT_EQ(ScreenPixel(130, 60), kWhite);
    // The box is now black, so searching against black leaves only the glyphs' pixels.
    Ink ink = FindInk(box, 0x000000);
    ASSERT_GT(ink.count, 0);
    EXPECT_GE(ink.bounds.left, 40);
    EXPECT_GE(ink.bounds.top, 35);
    EXPECT_LE(ink.bounds.left, 44);
}

}  // namespace
