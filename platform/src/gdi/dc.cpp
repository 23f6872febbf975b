/*
 * Hands out device contexts by handle and changes their drawing state. A context comes from the
 * pool, or from the heap when the pool is empty, and goes into the handle table; releasing it
 * takes it out again and may return it to the pool. The colour and mode calls look it up and work
 * on it in place.
 */
#include "gdi/dc.h"

#include <mutex>
#include <vector>

#include "core/handles.h"
#include "gdi/framebuffer.h"

namespace skv::gdi {
namespace {

using DcTable = HandleTable<DeviceContext, HandleKind::DeviceContext>;

DcTable& Table() {
    static DcTable table;
    return table;
}

// Released contexts are kept for reuse, so that a paint allocates nothing once warm.
struct Pool {
    // Guards the free list, and is held only while one entry is taken or added.
    std::mutex mutex;
    std::vector<std::shared_ptr<DeviceContext>> free;
};
Pool& ThePool() {
    static Pool pool;
    return pool;
}

}  // namespace

HDC CreateDeviceContext(POINT origin, RECT clip, std::span<const RECT> more) {
    std::shared_ptr<DeviceContext> dc;
    {
        Pool& pool = ThePool();
        std::lock_guard lock(pool.mutex);
        if (!pool.free.empty()) {
            dc = std::move(pool.free.back());
            pool.free.pop_back();
        }
    }
    // A reused context still has its last user's colours, mode and clip, so it is reset to the
    // defaults before the new values go in.
    if (!dc) dc = std::make_shared<DeviceContext>();
    *dc = DeviceContext{};
    dc->origin = origin;
    dc->clip = Intersect(clip, kScreenRect);
    for (const RECT& piece : more) {
        RECT r = Intersect(piece, kScreenRect);
        // There is room for 7 further pieces: empty ones take no place, and those beyond the
        // seventh are left out.
        if (!IsEmpty(r) && dc->moreCount < static_cast<int>(dc->more.size())) dc->more[dc->moreCount++] = r;
    }
    std::uint32_t value = Table().Add(std::move(dc));
    return value ? HandleFromValue<HDC>(value) : nullptr;
}

bool ReleaseDeviceContext(HDC hdc) {
    std::shared_ptr<DeviceContext> dc = Table().Remove(HandleValue(hdc));
    if (!dc) return false;
    // Only reuse it when no drawing call elsewhere still holds it.
    if (dc.use_count() == 1) {
        Pool& pool = ThePool();
        std::lock_guard lock(pool.mutex);
        // With 16 spares already kept, the context is freed when this function returns.
        if (pool.free.size() < 16) pool.free.push_back(std::move(dc));
    }
    return true;
}

std::shared_ptr<DeviceContext> Lookup(HDC hdc) { return Table().Get(HandleValue(hdc)); }

}  // namespace skv::gdi

COLORREF SetTextColor(HDC hdc, COLORREF color) {
    auto dc = skv::gdi::Lookup(hdc);
    if (!dc) return CLR_INVALID;
    COLORREF old = dc->textColor;
    // Clearing the top byte keeps a colour set here from being mistaken for CLR_INVALID when it is
    // returned later.
    dc->textColor = color & 0x00FFFFFFu;
    return old;
}

COLORREF GetTextColor(HDC hdc) {
    auto dc = skv::gdi::Lookup(hdc);
    return dc ? dc->textColor : CLR_INVALID;
}

COLORREF SetBkColor(HDC hdc, COLORREF color) {
    auto dc = skv::gdi::Lookup(hdc);
    if (!dc) return CLR_INVALID;
    COLORREF old = dc->bkColor;
    dc->bkColor = color & 0x00FFFFFFu;
    return old;
}

COLORREF GetBkColor(HDC hdc) {
    auto dc = skv::gdi::Lookup(hdc);
    return dc ? dc->bkColor : CLR_INVALID;
}

int SetBkMode(HDC hdc, int mode) {
    auto dc = skv::gdi::Lookup(hdc);
    // Neither mode has the value 0, so it can stand for failure.
    if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
    int old = dc->bkMode;
    dc->bkMode = mode;
    return old;
}
