// Test-only access to the screen and to device contexts without windows.
#pragma once

#include <cstdint>
#include <vector>

#include "platform.h"

namespace skv::testing {

constexpr int kScreenWidth = 240;
constexpr int kScreenHeight = 320;

// A device context whose client 0,0 is at `origin` on the screen, drawing only inside `clip`
// (screen pixels). Release it with ReleaseTestDC.
HDC CreateTestDC(POINT origin, RECT clip);
HDC CreateScreenDC();  // the whole screen, origin 0,0
void ReleaseTestDC(HDC dc);

// The screen's pixels, 0x00RRGGBB.
std::uint32_t ScreenPixel(int x, int y);
std::vector<std::uint32_t> ScreenPixels();
void ClearScreen(std::uint32_t pixel);
// Changes since start; grows whenever something is drawn.
std::uint64_t ScreenChangeCount();
// What a backend would show next: the union of everything drawn since the last take.
RECT TakeScreenDirty();

// The pixels of `region` (screen pixels) that differ from `background`: how many, and the
// smallest rectangle holding them (empty when none).
struct Ink {
    int count = 0;
    RECT bounds{0, 0, 0, 0};
};
Ink FindInk(RECT region, std::uint32_t background);

bool WriteSnapshot(const char* path);
// Any 8-bit PNG, as 0x00RRGGBB pixels.
bool ReadPng(const char* path, int& width, int& height, std::vector<std::uint32_t>& pixels);

// Dialog base units of a font (null: the system font).
SIZE DialogBaseUnits(HFONT font);

}  // namespace skv::testing
