#include "gdi/screen_copy.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace skv::gdi {
namespace {

struct Shared {
    std::atomic<bool> kept{false};
    std::uint64_t copiedAt = ~std::uint64_t{0};  // the framebuffer's change count; UI thread only
    std::mutex mutex;
    ScreenCopy copy;  // under mutex
};
Shared& TheShared() {
    static Shared shared;
    return shared;
}

}  // namespace

void KeepScreenCopy() { TheShared().kept.store(true, std::memory_order_release); }

void CopyScreenIfKept() {
    Shared& s = TheShared();
    if (!s.kept.load(std::memory_order_acquire)) return;
    const Framebuffer& screen = Screen();
    const std::uint64_t changes = screen.ChangeCount();
    if (changes == s.copiedAt) return;
    s.copiedAt = changes;
    std::lock_guard lock(s.mutex);
    std::copy(std::begin(screen.pixels), std::end(screen.pixels), s.copy.pixels);
    ++s.copy.frame;
}

std::uint64_t LatestScreenFrame() {
    Shared& s = TheShared();
    std::lock_guard lock(s.mutex);
    return s.copy.frame;
}

void ReadScreenCopy(ScreenCopy& out) {
    Shared& s = TheShared();
    std::lock_guard lock(s.mutex);
    if (out.frame == s.copy.frame) return;
    std::copy(std::begin(s.copy.pixels), std::end(s.copy.pixels), out.pixels);
    out.frame = s.copy.frame;
}

}  // namespace skv::gdi
