// The receiver's time as the platform last got it, and the time daemon's feed.
#pragma once

#include <time.h>

#include <cstdint>
#include <optional>

namespace skv::refclock {

// The current primary time packet: the UTC second it named and the host's real time when its
// first byte came in (receiver minus received is how far the host's clock is off, plus the
// line's delay). `trusted`: the receiver was sure of its time. Only packets whose arrival is
// known (they did not wait in the kernel) become the receipt.
struct Receipt {
    timespec receiver;
    timespec received;
    bool trusted;
};
// The latest receipt, from any thread; none before the first packet.
std::optional<Receipt> CurrentReceipt();

// The feed as an operator asks for it: Off (no SKELVORIN_REFCLOCK), Waiting (on, but nothing
// attached or written yet), Attached (writing into the unit's segment), Refused (the segment,
// or the setting, cannot be used; `reason` says why, as its line did). `samples` counts what was
// written, `lastSampleRealtimeNanos` is the host's real time of the last one (0: none).
struct FeedState {
    enum class Kind { Off, Waiting, Attached, Refused } kind;
    int unit;
    char reason[96];
    std::uint64_t samples;
    std::int64_t lastSampleRealtimeNanos;
};
FeedState CurrentFeedState();

// Test seam: feed `unit` from now on (-1: no feed), attaching afresh and forgetting the delays.
void UseUnit(int unit);

}  // namespace skv::refclock
