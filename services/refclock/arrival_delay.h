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

// The figure as --status and the metrics show it.
struct ArrivalDelay {
    std::uint32_t packets = 0;  // trusted packets in the last ten minutes
    bool known = false;         // at least kDelayMinimumPackets of them
    double medianSeconds = 0;
    // The feed's shared-memory unit for the daemon's line (-1: no feed), and whether the host's
    // clock is synchronised, without which the figure means nothing.
    std::int32_t unit = -1;
    bool hostSynchronised = false;
};

// The delays in a fixed ring: a packet stores one, allocating nothing; the median is worked
// out only when asked. Any thread.
class DelayRing {
public:
    // Ten minutes at a packet a second, with room to spare; a faster line keeps fewer minutes.
    static constexpr std::size_t kCapacity = 1024;

    // Writes every entry once, so that no packet later takes a page fault on a page of the ring
    // that was never touched.
    DelayRing();

    // `at`: the host's monotonic clock when the packet came, for the ten minutes.
    void Add(std::int64_t delayNanos, std::int64_t atNanos);
    // Over the delays added less than ten minutes before `now` (the same clock); `unit` and
    // `hostSynchronised` are left for the caller.
    ArrivalDelay Median(std::int64_t nowNanos) const;
    void Clear();

private:
    struct Entry {
        std::int64_t delay;
        std::int64_t at;
    };
    mutable std::mutex mutex_;
    std::array<Entry, kCapacity> entries_{};
    std::size_t count_ = 0;  // added so far; the newest is at (count_ - 1) % kCapacity
};

// The process's ring. The feed notes each trusted receiver time with its first byte's arrival.
void NoteArrivalDelay(const timespec& receiver, const timespec& received);
// The median now, with the feed's unit and the host clock's state.
ArrivalDelay CurrentArrivalDelay();
// Forgets every delay (the feed's test seam).
void ForgetArrivalDelays();

}  // namespace skv::refclock
