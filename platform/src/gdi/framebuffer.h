// The one screen: 240 x 320 pixels, 0x00RRGGBB, row-major. Drawn only on the UI thread; a
// backend learns what to show from the change counter and the dirty rectangle.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/rect.h"
#include "platform/types.h"

// On a function that is nothing but a per-pixel loop: the fuzzer's coverage build would trace
// each pixel's comparisons, which costs most of a paint and finds no branch worth keeping.
#if defined(__clang__)
#define SKV_PIXEL_LOOP __attribute__((no_sanitize("coverage")))
#else
#define SKV_PIXEL_LOOP
#endif

namespace skv::gdi {

constexpr int kScreenWidth = 240;
constexpr int kScreenHeight = 320;

// COLORREF is 0x00BBGGRR; the framebuffer holds 0x00RRGGBB.
constexpr std::uint32_t PixelFromColor(COLORREF c) {
    return (static_cast<std::uint32_t>(GetRValue(c)) << 16) | (static_cast<std::uint32_t>(GetGValue(c)) << 8) |
           GetBValue(c);
}
constexpr COLORREF ColorFromPixel(std::uint32_t p) {
    return RGB(static_cast<BYTE>(p >> 16), static_cast<BYTE>(p >> 8), static_cast<BYTE>(p));
}

struct Framebuffer {
    std::uint32_t pixels[kScreenWidth * kScreenHeight];

    std::uint32_t* Row(int y) { return pixels + y * kScreenWidth; }
    const std::uint32_t* Row(int y) const { return pixels + y * kScreenWidth; }

    // Every drawing call reports the screen rectangle it touched.
    void MarkDirty(const RECT& r);
    // The union of everything touched since the last take (empty when nothing was), and clears it.
    RECT TakeDirty();
    // Grows with every MarkDirty; a backend compares it with the value it last showed.
    std::uint64_t ChangeCount() const { return changes.load(std::memory_order_acquire); }

    RECT dirty{0, 0, 0, 0};
    std::atomic<std::uint64_t> changes{0};
};

// The screen. Starts white.
Framebuffer& Screen();

using skv::Intersect;
using skv::IsEmpty;
constexpr RECT kScreenRect{0, 0, kScreenWidth, kScreenHeight};

// Fills a screen rectangle, clipped to the screen.
void FillScreenRect(const RECT& r, std::uint32_t pixel);

}  // namespace skv::gdi
