/*
 * Paints an icon from the icon table onto the screen framebuffer, at a position relative to the
 * device context's origin. The icon's rectangle is cut to each clip piece and to the screen, and
 * the pixels left over are copied, blended, inverted or skipped according to their alpha. Each
 * painted area is then marked dirty.
 */
#include "gdi/dc.h"
#include "gdi/framebuffer.h"
#include "resources/icon.h"

namespace {

constexpr long long kMaxSide = 256;  // no icon is larger

// Mixes each colour byte by alpha, with 127 added so that the division rounds to nearest. White
// over black at alpha 128 gives (255 * 128 + 127) / 255 = 128. The result's top byte stays 0, as
// in the opaque case.
std::uint32_t Blend(std::uint32_t under, std::uint32_t argb) {
    const std::uint32_t a = argb >> 24;
    std::uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        std::uint32_t s = (argb >> shift) & 0xFF;
        std::uint32_t d = (under >> shift) & 0xFF;
        out |= ((s * a + d * (255 - a) + 127) / 255) << shift;
    }
    return out;
}

}  // namespace

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) {
    auto context = skv::gdi::Lookup(dc);
    auto image = skv::resources::LookupIcon(icon);
    if (!context || !image) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Positions far off the screen draw nothing, and must not overflow on the way.
    const long long wideLeft = static_cast<long long>(context->origin.x) + x;
    const long long wideTop = static_cast<long long>(context->origin.y) + y;
    // Once this test is passed, both coordinates lie between -255 and the screen's edge, so they
    // fit an int and adding the icon's size cannot overflow.
    if (wideLeft <= -kMaxSide || wideTop <= -kMaxSide || wideLeft >= skv::gdi::kScreenWidth ||
        wideTop >= skv::gdi::kScreenHeight)
        return TRUE;
    const int left = static_cast<int>(wideLeft);
    const int top = static_cast<int>(wideTop);
    auto& screen = skv::gdi::Screen();
    skv::gdi::ForEachClip(*context, [&](const RECT& piece) {
        RECT area = skv::gdi::Intersect(RECT{left, top, left + image->width, top + image->height}, piece);
        area = skv::gdi::Intersect(area, skv::gdi::kScreenRect);
        if (skv::gdi::IsEmpty(area)) return;
        for (int sy = area.top; sy < area.bottom; ++sy) {
            std::uint32_t* row = screen.Row(sy);
            // Counts from the icon's own top, not the clipped area's: with top at -10, screen row
            // 0 reads icon row 10.
            const std::size_t base = static_cast<std::size_t>(sy - top) * static_cast<std::size_t>(image->width);
            for (int sx = area.left; sx < area.right; ++sx) {
                const std::size_t at = base + static_cast<std::size_t>(sx - left);
                const std::uint32_t argb = image->argb[at];
                const std::uint32_t alpha = argb >> 24;
                if (alpha == 0xFF)
                    row[sx] = argb & 0xFFFFFF;
                else if (alpha != 0)
                    row[sx] = Blend(row[sx], argb);
                else if (!image->invert.empty())
                    row[sx] ^= image->invert[at];
            }
        }
        screen.MarkDirty(area);
    });
    return TRUE;
}
