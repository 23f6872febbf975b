// A warm paint allocates nothing: device context, fill, text in cached glyphs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "allocation_counter.h"
#include "gdi_testing.h"
#include "platform.h"


namespace {

// Makes and releases its own context on each call, so both steps fall under the count. The clip is
// the 240 by 20 strip at screen y 50, which the client rectangle covers exactly once the origin is
// added.
void PaintLabel(HFONT font, const char16_t* text) {
    HDC dc = skv::testing::CreateTestDC({0, 50}, {0, 50, 240, 70});
    RECT r{0, 0, 240, 20};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    SelectObject(dc, font);
    SetBkColor(dc, RGB(0, 0, 0));
    SetTextColor(dc, RGB(0, 255, 0));
    DrawTextW(dc, text, -1, &r, DT_CENTER | DT_WORDBREAK | DT_EXPANDTABS);
    skv::testing::ReleaseTestDC(dc);
}

TEST(WarmPaint, AllocatesNothing) {
    LOGFONTW lf{};
    lf.lfHeight = 20;
    lf.lfWeight = FW_BOLD;
    lf.lfPitchAndFamily = FF_SWISS;
    HFONT font = CreateFontIndirectW(&lf);
    PaintLabel(font, u"21 Dec 2024 UTC & 22 Nov 2025 GPS");  // loads the face and the glyphs
    {
        AllocationCounter counter;
        // Both strings are parts of the warm-up text, so no character here needs a glyph that was
        // not already drawn.
        for (int i = 0; i < 10; ++i) PaintLabel(font, i % 2 ? u"22 Nov 2025 GPS" : u"21 Dec 2024 UTC");
        EXPECT_EQ(counter.Count(), 0);
    }
    DeleteObject(font);
}

}  // namespace
