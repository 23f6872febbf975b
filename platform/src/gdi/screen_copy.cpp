#include "gdi/screen_copy.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>

namespace skv::gdi {
namespace {

// Frames whose changes are remembered: a page that follows each second is never further behind.
constexpr std::uint64_t kFramesKept = 16;

struct Shared {
    std::atomic<bool> kept{false};
    ScreenChange touched;  // drawn since the last copy; drawing and UI thread, as the framebuffer
    std::mutex mutex;
    ScreenCopy copy;                      // under mutex; written only by the UI thread
    ScreenChange changes[kFramesKept];    // under mutex; frame f's at f % kFramesKept
};
Shared& TheShared() {
    static Shared shared;
    return shared;
}

bool Touch(const RECT& a, const RECT& b) {
    return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

// The pixels of `area` that differ between the screen and the copy, as bands of rows with a
// differing pixel (a row alike on both splits them), each as narrow as its rows allow.
void AddDiffering(const Framebuffer& screen, const std::uint32_t* copy, const RECT& area, ScreenChange& out) {
    const std::size_t bytes = static_cast<std::size_t>(Width(area)) * sizeof(std::uint32_t);
    RECT band{0, 0, 0, 0};
    for (LONG y = area.top; y < area.bottom; ++y) {
        const std::uint32_t* now = screen.Row(y);
        const std::uint32_t* was = copy + y * kScreenWidth;
        if (std::memcmp(now + area.left, was + area.left, bytes) == 0) {
            out.Add(band);
            band = RECT{0, 0, 0, 0};
            continue;
        }
        LONG left = area.left, right = area.right;
        while (now[left] == was[left]) ++left;
        while (now[right - 1] == was[right - 1]) --right;
        if (IsEmpty(band))
            band = RECT{left, y, right, y + 1};
        else
            band = RECT{std::min(band.left, left), band.top, std::max(band.right, right), y + 1};
    }
    out.Add(band);
}

void CopyRects(const std::uint32_t* from, std::uint32_t* to, const ScreenChange& changed) {
    for (int i = 0; i < changed.count; ++i) {
        const RECT& r = changed.rects[i];
        for (LONG y = r.top; y < r.bottom; ++y)
            std::copy(from + y * kScreenWidth + r.left, from + y * kScreenWidth + r.right, to + y * kScreenWidth + r.left);
    }
}

}  // namespace

void ScreenChange::Add(const RECT& r) {
    if (IsEmpty(r)) return;
    RECT merged = r;
    // Whatever it touches joins it; the grown box may touch more.
    for (int i = 0; i < count;) {
        if (Touch(rects[i], merged)) {
            merged = Union(merged, rects[i]);
            rects[i] = rects[--count];
            i = 0;
        } else {
            ++i;
        }
    }
    if (count == kMostRects) {
        int best = 0;
        long growth = std::numeric_limits<long>::max();
        for (int i = 0; i < count; ++i) {
            const long g = Area(Union(rects[i], merged)) - Area(rects[i]);
            if (g < growth) growth = g, best = i;
        }
        merged = Union(merged, rects[best]);
        rects[best] = rects[--count];
        Add(merged);
        return;
    }
    rects[count++] = merged;
}

void KeepScreenCopy() { TheShared().kept.store(true, std::memory_order_release); }

void NoteScreenChange(const RECT& r) {
    Shared& s = TheShared();
    if (s.kept.load(std::memory_order_acquire)) s.touched.Add(r);
}

void CopyScreenIfKept() {
    Shared& s = TheShared();
    if (!s.kept.load(std::memory_order_acquire)) return;
    const Framebuffer& screen = Screen();
    ScreenChange changed;
    if (s.copy.frame == 0) {
        changed.Add(kScreenRect);
    } else {
        if (s.touched.Empty()) return;
        // Only this thread writes the copy, so it reads it unlocked.
        for (int i = 0; i < s.touched.count; ++i) AddDiffering(screen, s.copy.pixels, s.touched.rects[i], changed);
    }
    s.touched = ScreenChange{};
    if (changed.Empty()) return;  // painted again as it was
    std::lock_guard lock(s.mutex);
    CopyRects(screen.pixels, s.copy.pixels, changed);
    ++s.copy.frame;
    s.changes[s.copy.frame % kFramesKept] = changed;
}

std::uint64_t LatestScreenFrame() {
    Shared& s = TheShared();
    std::lock_guard lock(s.mutex);
    return s.copy.frame;
}

namespace {

// What differs between frame `since` and the copy's; false when that is no longer known.
bool ChangedLocked(const Shared& s, std::uint64_t since, ScreenChange& changed) {
    changed = ScreenChange{};
    if (since == s.copy.frame) return true;
    if (since == 0 || since > s.copy.frame || s.copy.frame - since > kFramesKept) return false;
    for (std::uint64_t f = since + 1; f <= s.copy.frame; ++f) {
        const ScreenChange& c = s.changes[f % kFramesKept];
        for (int i = 0; i < c.count; ++i) changed.Add(c.rects[i]);
    }
    return true;
}

// Only what changed since the frame `out` holds, when that is known.
void TakeLocked(const Shared& s, ScreenCopy& out) {
    ScreenChange changed;
    if (!ChangedLocked(s, out.frame, changed)) changed.Add(kScreenRect);
    CopyRects(s.copy.pixels, out.pixels, changed);
    out.frame = s.copy.frame;
}

}  // namespace

void ReadScreenCopy(ScreenCopy& out) {
    Shared& s = TheShared();
    std::lock_guard lock(s.mutex);
    TakeLocked(s, out);
}

bool ScreenChangeKnown(std::uint64_t since) {
    Shared& s = TheShared();
    std::lock_guard lock(s.mutex);
    ScreenChange changed;
    return ChangedLocked(s, since, changed);
}

bool ReadScreenCopy(ScreenCopy& out, std::uint64_t since, ScreenChange& changed) {
    Shared& s = TheShared();
    std::lock_guard lock(s.mutex);
    TakeLocked(s, out);
    return ChangedLocked(s, since, changed);
}

}  // namespace skv::gdi
