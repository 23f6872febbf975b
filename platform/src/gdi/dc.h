// Device contexts: what a drawing call needs to know about where and how to draw. The window
// manager makes one for each paint (origin = screen position of the client's 0,0; clip = the
// visible part of the window, in screen pixels) and releases it afterwards.
#pragma once

#include <array>
#include <memory>
#include <span>

#include "platform/gdi.h"

namespace skv::gdi {

// A window with a smaller one above its middle is visible in several pieces.
constexpr int kMostClipPieces = 8;

struct DeviceContext {
    POINT origin{0, 0};
    RECT clip{0, 0, 0, 0};  // the largest visible piece
    std::array<RECT, kMostClipPieces - 1> more{};  // the other pieces, apart from it and each other
    int moreCount = 0;
    COLORREF textColor = 0x000000;
    COLORREF bkColor = 0xFFFFFF;
    int bkMode = OPAQUE;
    HFONT font = nullptr;    // null: the system font
    HBRUSH brush = nullptr;  // null: the white stock brush
};

// A new device context; its clip is also cut to the screen. Null when the table is full.
HDC CreateDeviceContext(POINT origin, RECT clip, std::span<const RECT> more = {});
// False when the handle is not a live device context.
bool ReleaseDeviceContext(HDC dc);
// Null for a handle that is not a live device context.
std::shared_ptr<DeviceContext> Lookup(HDC dc);

// Client rectangle of `dc` to screen pixels (no clipping).
inline RECT ToScreen(const DeviceContext& dc, const RECT& r) {
    return RECT{r.left + dc.origin.x, r.top + dc.origin.y, r.right + dc.origin.x, r.bottom + dc.origin.y};
}

// Calls `draw(piece)` for every piece of the context's clip.
template <class F>
void ForEachClip(const DeviceContext& dc, F&& draw) {
    draw(dc.clip);
    for (int i = 0; i < dc.moreCount; ++i) draw(dc.more[static_cast<std::size_t>(i)]);
}

}  // namespace skv::gdi
