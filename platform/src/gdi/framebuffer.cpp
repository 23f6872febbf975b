#include "gdi/framebuffer.h"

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
    changes.fetch_add(1, std::memory_order_release);
}

RECT Framebuffer::TakeDirty() {
    RECT r = dirty;
    dirty = RECT{0, 0, 0, 0};
    return r;
}

void FillScreenRect(const RECT& r, std::uint32_t pixel) {
    RECT c = Intersect(r, kScreenRect);
    if (IsEmpty(c)) return;
    Framebuffer& fb = Screen();
    for (LONG y = c.top; y < c.bottom; ++y) {
        std::uint32_t* row = fb.Row(y);
        for (LONG x = c.left; x < c.right; ++x) row[x] = pixel;
    }
    fb.MarkDirty(c);
}

}  // namespace skv::gdi
