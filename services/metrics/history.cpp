/*
 * Keeps the receiver's samples in a fixed ring, to be copied out by number. Record appends,
 * completes or marks samples; next_ counts those added since the last Clear, so a sample's slot is
 * its number modulo the capacity and the oldest is overwritten first. One mutex guards ring and
 * counter, while the pointer to the process's history is atomic.
 */
#include "metrics/history.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "metrics/state.h"

namespace skv::metrics {
namespace {

constexpr float kNone = std::numeric_limits<float>::quiet_NaN();

std::uint32_t UnixSecond(const RECEIVERSTATE& time) {
    const double seconds = ReceiverUtcSeconds(time);
    // Converting a double outside the target's range is undefined, so it is clamped first; a date
    // before 1970 becomes 0.
    return static_cast<std::uint32_t>(std::clamp(seconds, 0.0, double(std::numeric_limits<std::uint32_t>::max())));
}

std::atomic<History*>& Kept() {
    static std::atomic<History*> kept{nullptr};
    return kept;
}

}  // namespace

History::History(std::size_t capacity) : capacity_(capacity), ring_(std::make_unique<Sample[]>(capacity)) {}

// The caller must hold mutex_ for as long as it uses the pointer, because a later Record can
// overwrite the slot.
Sample* History::NewestLocked() { return next_ ? &ring_[(next_ - 1) % capacity_] : nullptr; }

void History::Record(const RECEIVERSTATE& state) {
    if (state.uKind != RS_PRIMARY && state.uKind != RS_SUPPLEMENTAL && state.uKind != RS_NO_CONTACT) return;
    Sample sample;
    sample.ppsNs = sample.mhzPpb = sample.dacV = sample.tempC = kNone;
    if (state.uKind == RS_PRIMARY) {
        sample.t = UnixSecond(state);
        sample.flags = Sample::kConnected;
    }
    std::lock_guard lock(mutex_);
    Sample* newest = NewestLocked();
    switch (state.uKind) {
    case RS_PRIMARY:
        break;
    case RS_SUPPLEMENTAL:
        // The values of the second whose primary packet came just before; a second one for the
        // same primary packet, or one with none before it, has no sample of its own.
        if (!newest || !newest->Connected() || newest->HasOscillator()) return;
        newest->ppsNs = state.flPpsOffsetNs;
        newest->mhzPpb = state.flFrequencyOffsetPpb;
        newest->dacV = state.flDacVolts;
        newest->tempC = state.flTemperatureC;
        newest->mode = static_cast<std::uint8_t>(state.iDisciplineMode);
        newest->gpsStatus = static_cast<std::uint8_t>(state.iGpsStatus);
        // The sample keeps its number, so a reader that copied it earlier gets these values only
        // by copying from that number again.
        newest->flags |= Sample::kOscillator;
        return;
    case RS_NO_CONTACT:
        // Marked once, where the data stopped; the silence repeats every read time-out.
        if (!newest || !newest->Connected()) return;
        sample.t = newest->t == std::numeric_limits<std::uint32_t>::max() ? newest->t : newest->t + 1;
        break;
    }
    ring_[next_ % capacity_] = sample;
    ++next_;
}

std::uint64_t History::Copy(std::uint64_t from, std::vector<Sample>& out) const {
    std::lock_guard lock(mutex_);
    // With a capacity of 4 and next_ at 6, samples 2 to 5 remain. A from of 0 is raised to 2, head
    // takes slots 2 and 3, and the rest comes from slots 0 and 1. A from beyond next_ gives an
    // empty copy.
    const std::uint64_t oldest = next_ > capacity_ ? next_ - capacity_ : 0;
    const std::uint64_t first = std::clamp(from, oldest, next_);
    out.resize(static_cast<std::size_t>(next_ - first));
    // At most two pieces: up to the ring's end, then from its start.
    const std::size_t start = static_cast<std::size_t>(first % capacity_);
    const std::size_t head = std::min(out.size(), capacity_ - start);
    std::copy_n(ring_.get() + start, head, out.data());
    std::copy_n(ring_.get(), out.size() - head, out.data() + head);
    return first;
}

std::uint64_t History::Next() const {
    std::lock_guard lock(mutex_);
    return next_;
}

void History::Clear() {
    std::lock_guard lock(mutex_);
    next_ = 0;
}

History* TheHistory() { return Kept().load(std::memory_order_acquire); }

void KeepHistory() {
    static History history(kHistorySamples);
    // The release pairs with the acquire in TheHistory, so a thread that sees the pointer also
    // sees the finished ring.
    Kept().store(&history, std::memory_order_release);
}

}  // namespace skv::metrics
