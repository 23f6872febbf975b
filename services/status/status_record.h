// The monitor's state as one peer hands it to another for `skelvorin --status`: the published
// record whole, between builds of one kind (the channel checks its size).
#pragma once

#include <cstddef>
#include <cstring>
#include <optional>
#include <type_traits>

#include "metrics/state.h"

namespace skv::status {

static_assert(std::is_trivially_copyable_v<metrics::Snapshot>);
static_assert(std::is_same_v<std::underlying_type_t<refclock::FeedState::Kind>, int>);

// A record's flags are whole bools, its feed's kind one of the kinds, and its names end inside
// their arrays, before it is taken for a Snapshot: the peer is another process, and its names
// are printed.
inline bool RecordSane(const unsigned char* record) {
    for (std::size_t at : {offsetof(metrics::Snapshot, published), offsetof(metrics::Snapshot, connected),
                           offsetof(metrics::Snapshot, anyPacket), offsetof(metrics::Snapshot, hasTime),
                           offsetof(metrics::Snapshot, hasOscillator)})
        if (record[at] > 1) return false;
    for (std::size_t at : {offsetof(refclock::ArrivalDelay, known), offsetof(refclock::ArrivalDelay, hostSynchronised)})
        if (record[offsetof(metrics::Snapshot, arrivalDelay) + at] > 1) return false;
    for (std::size_t state : {offsetof(metrics::Snapshot, time), offsetof(metrics::Snapshot, oscillator)})
        for (std::size_t name : {offsetof(RECEIVERSTATE, szDisciplineMode), offsetof(RECEIVERSTATE, szDisciplineActivity),
                                 offsetof(RECEIVERSTATE, szGpsStatus)}) {
            bool ended = false;
            for (std::size_t i = 0; i < RS_NAME_LENGTH && !ended; ++i) {
                WCHAR c;
                std::memcpy(&c, record + state + name + i * sizeof c, sizeof c);
                ended = c == 0;
            }
            if (!ended) return false;
        }
    for (std::size_t at : {offsetof(metrics::Snapshot, hasLastSet),
                           offsetof(metrics::Snapshot, lastSet) + offsetof(host::ClockSet, ok)})
        if (record[at] > 1) return false;
    int kind;
    std::memcpy(&kind, record + offsetof(metrics::Snapshot, feed) + offsetof(refclock::FeedState, kind), sizeof kind);
    if (kind < static_cast<int>(refclock::FeedState::Kind::Off) || kind > static_cast<int>(refclock::FeedState::Kind::Refused))
        return false;
    const unsigned char* reason = record + offsetof(metrics::Snapshot, feed) + offsetof(refclock::FeedState, reason);
    const unsigned char* device = record + offsetof(metrics::Snapshot, device);
    return std::memchr(reason, 0, sizeof(refclock::FeedState::reason)) != nullptr &&
           std::memchr(device, 0, metrics::Snapshot::kDeviceLength) != nullptr;
}

// From now on the instance channel answers peers with this process's record, once it has
// published one. Before the first window.
void AnswerPeers();

// The record of the first peer that is a monitor.
std::optional<metrics::Snapshot> StatusOfPeers();

}  // namespace skv::status
