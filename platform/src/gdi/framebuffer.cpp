#include "gdi/framebuffer.h"

#include <algorithm>
#include <cstring>

#include "gdi/screen_copy.h"

namespace skv::gdi {

Framebuffer& Screen() {
    // Function-local so that drawing from a global initialiser finds it constructed.
    static Framebuffer* screen = [] {
        static Framebuffer fb;
        for (auto& p : fb.pixels) p = 0x00FFFFFFu;
        return &fb;
    }();
    return *screen;
}

void Framebuffer::MarkDirty(const RECT& r) {
    RECT c = Intersect(r, kScreenRect);
    if (IsEmpty(c)) return;
    dirty = IsEmpty(dirty) ? c : Union(dirty, c);
    NoteScreenChange(c);
    changes.fetch_add(1, std::memory_order_release);
}

RECT Framebuffer::TakeDirty() {
    RECT r = dirty;
    dirty = RECT{0, 0, 0, 0};
    return r;
}

namespace {

SKV_PIXEL_LOOP void Fill(Framebuffer& fb, const RECT& c, std::uint32_t pixel) {
    const std::size_t width = static_cast<std::size_t>(c.right - c.left);
    // A colour whose four bytes are one byte (black, every label's background) is the library's
    // memset, many times faster than a loop.
    const std::uint8_t byte = static_cast<std::uint8_t>(pixel);
    const bool oneByte = pixel == byte * 0x01010101u;
    for (LONG y = c.top; y < c.bottom; ++y) {
        std::uint32_t* row = fb.Row(y) + c.left;
        if (oneByte)
            std::memset(row, byte, width * sizeof pixel);
        else
            std::fill_n(row, width, pixel);
    }
}

}  // namespace

void FillScreenRect(const RECT& r, std::uint32_t pixel) {
    RECT c = Intersect(r, kScreenRect);
    if (IsEmpty(c)) return;
    Framebuffer& fb = Screen();
    Fill(fb, c, pixel);
    fb.MarkDirty(c);
}

}  // namespace skv::gdi
