/*
 * Keeps packet delays in one process-wide ring and works out their median when asked. Each
 * packet's delay is stored with a monotonic stamp, and a reading walks back from the newest until
 * one is too old. The ring's mutex covers only the copying, so the search for the median holds up
 * no packet.
 */
#include "refclock/arrival_delay.h"

#include <algorithm>
#include <atomic>

#include "host/host.h"
#include "refclock/feed.h"

namespace skv::refclock {
namespace {

std::int64_t Nanos(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

std::int64_t MonotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return Nanos(now);
}

DelayRing& TheRing() {
    static DelayRing ring;
    return ring;
}

}  // namespace

DelayRing::DelayRing() {
    for (Entry& e : entries_) std::atomic_ref<std::int64_t>(e.at).store(0, std::memory_order_relaxed);
}

void DelayRing::Add(std::int64_t delayNanos, std::int64_t atNanos) {
    std::lock_guard lock(mutex_);
    // Once full, each new entry replaces the oldest: with count_ at 1024 the index is 0 again.
    entries_[count_ % kCapacity] = Entry{delayNanos, atNanos};
    ++count_;
}

ArrivalDelay DelayRing::Median(std::int64_t nowNanos) const {
    std::array<std::int64_t, kCapacity> delays;
    std::size_t n = 0;
    {
        std::lock_guard lock(mutex_);
        std::size_t held = std::min(count_, kCapacity);
        // Newest first, so the first one too old ends the ten minutes.
        for (std::size_t i = 1; i <= held; ++i) {
            const Entry& e = entries_[(count_ - i) % kCapacity];
            if (nowNanos - e.at >= kDelayWindowNanos) break;
            delays[n++] = e.delay;
        }
    }
    ArrivalDelay figure;
    figure.packets = static_cast<std::uint32_t>(n);
    figure.known = n >= kDelayMinimumPackets;
    if (n == 0) return figure;
    auto* middle = delays.begin() + n / 2;
    std::nth_element(delays.begin(), middle, delays.begin() + n);
    double median = static_cast<double>(*middle);
    // With an even number the lower middle is the largest of what nth_element left before the
    // upper one: 4, 1, 3, 2 gives 3, then 2, so 2.5.
    if (n % 2 == 0) median = (median + static_cast<double>(*std::max_element(delays.begin(), middle))) / 2;
    figure.medianSeconds = median / 1e9;
    return figure;
}

void DelayRing::Clear() {
    std::lock_guard lock(mutex_);
    count_ = 0;
}

void NoteArrivalDelay(const timespec& receiver, const timespec& received) {
    // The age runs on the monotonic clock, so stepping the host's real time does not move the
    // window.
    TheRing().Add(Nanos(received) - Nanos(receiver), MonotonicNow());
}

ArrivalDelay CurrentArrivalDelay() {
    ArrivalDelay figure = TheRing().Median(MonotonicNow());
    figure.unit = CurrentFeedState().unit;
    figure.hostSynchronised = host::HostClockSynchronised();
    return figure;
}

void ForgetArrivalDelays() { TheRing().Clear(); }

}  // namespace skv::refclock
