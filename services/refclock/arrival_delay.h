// How late the receiver's primary packets come in: the arrival of a packet's first byte minus
// the UTC second it names, over the last ten minutes of trusted packets. Its median is what a
// time daemon's `offset` (ntpd's `time1`) should be.
#pragma once

#include <time.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace skv::refclock {

constexpr std::int64_t kDelayWindowNanos = 600'000'000'000;
// Fewer packets say too little about a steady delay.
constexpr std::uint32_t kDelayMinimumPackets = 30;

// The gate: once the median is known, a packet whose delay lies further from it than the floor,
// or than this many median absolute deviations when that is more, gives the daemon no sample
// and sets no clock. The floor spares a steady line's own jitter; the deviations spare a line
// whose packets wander (a USB adapter's timer), which would otherwise lose them all.
constexpr std::int64_t kGateFloorNanos = 5'000'000;
constexpr std::int64_t kGateDeviations = 5;

// The figure as --status and the metrics show it.
struct ArrivalDelay {
    std::uint32_t packets = 0;  // trusted packets in the last ten minutes
    bool known = false;         // at least kDelayMinimumPackets of them
    double medianSeconds = 0;
    // The feed's shared-memory unit for the daemon's line (-1: no feed), and whether the host's
    // clock is synchronised, without which the figure means nothing.
    std::int32_t unit = -1;
    bool hostSynchronised = false;
    // Over the same packets, once known: how far their delays lie from the median (the 95th
    // percentile and the largest), and how far the gate lets the next one lie.
    double spreadP95Seconds = 0, spreadMaxSeconds = 0;
    double gateSeconds = 0;
    // Trusted packets the gate held back since the start.
    std::uint64_t gated = 0;
};

// The delays in a fixed ring: a packet stores one, allocating nothing. Any thread.
class DelayRing {
public:
    // Ten minutes at a packet a second, with room to spare; a faster line keeps fewer minutes.
    static constexpr std::size_t kCapacity = 1024;

    // Writes every entry once, so that no packet later takes a page fault on a page of the ring
    // that was never touched.
    DelayRing();

    // `at`: the host's monotonic clock when the packet came, for the ten minutes. `base`: the
    // host's real time minus its monotonic time then. A step of the host's clock moves every
    // later delay by as much, so the delays held are judged as the clock reads now (with the
    // base of now): a daemon's or the monitor's own step of the clock holds back nothing.
    void Add(std::int64_t delayNanos, std::int64_t atNanos, std::int64_t baseNanos = 0);
    // Judges the delay against those of the ten minutes before `at`, then adds it: false when
    // the gate holds the packet back (counted). A held-back delay is kept all the same, so that
    // a lasting change of the line's delay becomes the usual one once it has the majority.
    bool Admit(std::int64_t delayNanos, std::int64_t atNanos, std::int64_t baseNanos = 0);
    // Over the delays added less than ten minutes before `now` (the same clocks); `unit` and
    // `hostSynchronised` are left for the caller.
    ArrivalDelay Median(std::int64_t nowNanos, std::int64_t baseNanos = 0) const;
    void Clear();

private:
    struct Entry {
        std::int64_t delay;
        std::int64_t at;
        std::int64_t base;
    };
    // The delays of the ten minutes before `now`, as of `base`; how many.
    std::size_t WindowLocked(std::int64_t nowNanos, std::int64_t baseNanos, std::int64_t* delays) const;
    void AddLocked(std::int64_t delayNanos, std::int64_t atNanos, std::int64_t baseNanos);

    mutable std::mutex mutex_;
    std::array<Entry, kCapacity> entries_{};
    std::size_t count_ = 0;  // added so far; the newest is at (count_ - 1) % kCapacity
    std::uint64_t gated_ = 0;
};

// The process's ring. The feed notes each trusted receiver time with its first byte's arrival;
// false when the gate holds it back.
bool NoteArrivalDelay(const timespec& receiver, const timespec& received);
// The median now, with the feed's unit and the host clock's state.
ArrivalDelay CurrentArrivalDelay();
// Forgets every delay (the feed's test seam).
void ForgetArrivalDelays();

}  // namespace skv::refclock
