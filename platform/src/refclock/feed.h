// The receiver's time as the platform last got it, and the time daemon's feed.
#pragma once

#include <time.h>

#include <optional>

namespace skv::refclock {

// The current primary time packet: the UTC second it named and the host's real time when its
// first byte came in (receiver minus received is how far the host's clock is off, plus the
// line's delay). `trusted`: the receiver was sure of its time.
struct Receipt {
    timespec receiver;
    timespec received;
    bool trusted;
};
// The latest receipt, from any thread; none before the first packet.
std::optional<Receipt> CurrentReceipt();

// The shared-memory unit fed, or -1.
int FeedUnit();

// Test seam: feed `unit` from now on (-1: no feed), attaching afresh and forgetting the delays.
void UseUnit(int unit);

}  // namespace skv::refclock
