// A warm paint allocates nothing: device context, fill, text in cached glyphs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "gdi_testing.h"
#include "platform.h"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};
}  // namespace

// The replaced operator new takes from malloc, so free() is right; GCC 12 warns about it anyway.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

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
    g_allocations = 0;
    g_counting = true;
    for (int i = 0; i < 10; ++i) PaintLabel(font, i % 2 ? u"22 Nov 2025 GPS" : u"21 Dec 2024 UTC");
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0);
    DeleteObject(font);
}

}  // namespace
