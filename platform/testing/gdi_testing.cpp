#include "gdi_testing.h"

#include <algorithm>

#include "gdi/dc.h"
#include "gdi/font.h"
#include "gdi/framebuffer.h"
#include "gdi/snapshot.h"

namespace skv::testing {

HDC CreateTestDC(POINT origin, RECT clip) { return gdi::CreateDeviceContext(origin, clip); }
HDC CreateScreenDC() { return gdi::CreateDeviceContext(POINT{0, 0}, gdi::kScreenRect); }
void ReleaseTestDC(HDC dc) { gdi::ReleaseDeviceContext(dc); }

std::uint32_t ScreenPixel(int x, int y) {
    if (x < 0 || y < 0 || x >= kScreenWidth || y >= kScreenHeight) return 0xFFFFFFFFu;
    return gdi::Screen().Row(y)[x];
}

std::vector<std::uint32_t> ScreenPixels() {
    const auto& fb = gdi::Screen();
    return std::vector<std::uint32_t>(std::begin(fb.pixels), std::end(fb.pixels));
}

void ClearScreen(std::uint32_t pixel) { gdi::FillScreenRect(gdi::kScreenRect, pixel); }

std::uint64_t ScreenChangeCount() { return gdi::Screen().ChangeCount(); }
RECT TakeScreenDirty() { return gdi::Screen().TakeDirty(); }

Ink FindInk(RECT region, std::uint32_t background) {
    Ink ink;
    RECT r = gdi::Intersect(region, gdi::kScreenRect);
    for (LONG y = r.top; y < r.bottom; ++y) {
        for (LONG x = r.left; x < r.right; ++x) {
            if (gdi::Screen().Row(y)[x] == background) continue;
            if (ink.count++ == 0) {
                ink.bounds = RECT{x, y, x + 1, y + 1};
            } else {
                ink.bounds.left = std::min(ink.bounds.left, x);
                ink.bounds.top = std::min(ink.bounds.top, y);
                ink.bounds.right = std::max(ink.bounds.right, x + 1);
                ink.bounds.bottom = std::max(ink.bounds.bottom, y + 1);
            }
        }
    }
    return ink;
}

bool WriteSnapshot(const char* path) { return gdi::WriteSnapshot(path); }

bool ReadPng(const char* path, int& width, int& height, std::vector<std::uint32_t>& pixels) {
    return gdi::ReadPng(path, width, height, pixels);
}

SIZE DialogBaseUnits(HFONT font) { return gdi::DialogBaseUnits(font); }

}  // namespace skv::testing

// fontconfig keeps a small per-process cache (the default languages) that it never frees;
// it is not ours to fix, and without this every test that draws text would fail the leak check.
// ncurses keeps the screen it began for a terminal type it then found unknown. SDL's X11 driver
// talks to D-Bus (screensaver, input methods), which keeps a buffer after SDL_Quit.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:new_prescr\nleak:libdbus-1.so\n";
}
