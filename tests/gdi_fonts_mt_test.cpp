// Fonts and brushes shared between threads: glyphs and faces are loaded under one lock, and a
// glyph once rendered is read without it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "gdi_testing.h"
#include "platform.h"

namespace {

// Four threads repeatedly measure text in one shared font while a fifth creates, uses and deletes
// fonts and brushes of its own. Each measuring thread takes its first width as the reference, so a
// later width that differs, or a failed call, sets the atomic flag that is checked after all
// threads have ended.
TEST(FontsAcrossThreads, MeasuringWhileOthersCreateAndDelete) {
    LOGFONTW lf{};
    lf.lfHeight = 18;
    lf.lfPitchAndFamily = FF_SWISS;
    const HFONT shared = CreateFontIndirectW(&lf);  // loaded lazily by whichever thread is first
    ASSERT_NE(shared, nullptr);
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            HDC dc = skv::testing::CreateScreenDC();
            SelectObject(dc, shared);
            char16_t text[64];
            // Steps of 7, shifted by 13 per thread, give 63 different characters that no other
            // thread measures: thread 0 starts at 0x21, 0x28, thread 1 at 0x2E, 0x35.
            for (int i = 0; i < 63; ++i) text[i] = static_cast<char16_t>(0x21 + (i * 7 + t * 13) % 0x1E0);
            text[63] = 0;
            SIZE first{};
            GetTextExtentPoint32W(dc, text, 63, &first);
            for (int round = 0; round < 200; ++round) {
                SIZE size{};
                TEXTMETRICW tm{};
                if (!GetTextExtentPoint32W(dc, text, 63, &size) || size.cx != first.cx || !GetTextMetricsW(dc, &tm) ||
                    tm.tmHeight != size.cy)
                    failed = true;
            }
            skv::testing::ReleaseTestDC(dc);
        });
    }
    threads.emplace_back([&] {
        for (int round = 0; round < 200; ++round) {
            LOGFONTW mine = lf;
            mine.lfHeight = 10 + round % 20;
            HFONT font = CreateFontIndirectW(&mine);
            HBRUSH brush = CreateSolidBrush(RGB(round, 0, 0));
            HDC dc = skv::testing::CreateScreenDC();
            SelectObject(dc, font);
            TEXTMETRICW tm{};
            if (!GetTextMetricsW(dc, &tm) || !DeleteObject(font) || !DeleteObject(brush)) failed = true;
            skv::testing::ReleaseTestDC(dc);
        }
    });
    // The threads use the shared font and the locals by reference, so they must end before it is
    // deleted.
    for (auto& t : threads) t.join();
    EXPECT_FALSE(failed);
    DeleteObject(shared);
}

}  // namespace
