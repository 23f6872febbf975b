/*
 * Keeps the receiver's mode list under a mutex for Modes to copy out, beside one atomic locked
 * flag per possible mode byte that ModeIsLocked reads without waiting; PublishReceiverModes
 * replaces both.
 */
#include "metrics/modes.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/extensions.h"
#include "text/utf.h"

namespace skv::metrics {
namespace {

struct Known {
    std::mutex lock;
    std::vector<Mode> modes;
    // Read without the lock by the statistics, one second at a time.
    std::array<std::atomic<bool>, 256> locked{};
};

Known& TheKnown() {
    static Known known;
    return known;
}

}  // namespace

std::vector<Mode> Modes() {
    Known& k = TheKnown();
    std::lock_guard lock(k.lock);
    return k.modes;
}

bool ModeIsLocked(std::uint8_t mode) { return TheKnown().locked[mode].load(std::memory_order_relaxed); }

}  // namespace skv::metrics

void PublishReceiverModes(const RECEIVERMODE* modes, UINT count) {
    skv::metrics::Known& k = skv::metrics::TheKnown();
    std::lock_guard lock(k.lock);
    k.modes.clear();
    for (UINT i = 0; i < count; ++i) {
        const RECEIVERMODE& m = modes[i];
        // Exactly "#rrggbb" and its terminator: seven characters and one null.
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%02x%02x%02x", GetRValue(m.crText), GetGValue(m.crText), GetBValue(m.crText));
        k.modes.push_back({skv::text::ToUtf8(m.pszName ? m.pszName : u""), m.fHoldover != FALSE, m.fLocked != FALSE, colour});
    }
    // Writes all 256 flags, so a shorter list clears the old tail: four modes after six set flags
    // 4 and 5 to false. `i < count` must come first to keep modes[i] in range.
    for (std::size_t i = 0; i < k.locked.size(); ++i)
        k.locked[i].store(i < count && modes[i].fLocked, std::memory_order_relaxed);
}
