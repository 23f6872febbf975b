// The monitor's state as one peer hands it to another for `skelvorin --status`: the published
// record and the screen as painted, whole, between builds of one kind (the channel checks its
// size).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>

#include "metrics/status_text.h"

namespace skv::status {

static_assert(std::is_trivially_copyable_v<metrics::Status>);
static_assert(std::is_same_v<std::underlying_type_t<refclock::FeedState::Kind>, int>);
static_assert(sizeof(host::ReaderPriority) == 1);

// A record's flags are whole bools, its feed's kind and reader's priority among the known ones, and its names and the
// screen's texts end inside their arrays, before it is taken for a Status: the peer is another
// process, and its texts are printed.
inline bool RecordSane(const unsigned char* record) {
    const unsigned char* state = record + offsetof(metrics::Status, state);
    for (std::size_t at : {offsetof(metrics::Snapshot, published), offsetof(metrics::Snapshot, connected),
                           offsetof(metrics::Snapshot, anyPacket), offsetof(metrics::Snapshot, hasTime),
                           offsetof(metrics::Snapshot, hasOscillator)})
        if (state[at] > 1) return false;
    for (std::size_t at : {offsetof(refclock::ArrivalDelay, known), offsetof(refclock::ArrivalDelay, hostSynchronised)})
        if (state[offsetof(metrics::Snapshot, arrivalDelay) + at] > 1) return false;
    for (std::size_t part : {offsetof(metrics::Snapshot, time), offsetof(metrics::Snapshot, oscillator)})
        for (std::size_t name : {offsetof(RECEIVERSTATE, szDisciplineMode), offsetof(RECEIVERSTATE, szDisciplineActivity),
                                 offsetof(RECEIVERSTATE, szGpsStatus)}) {
            bool ended = false;
            for (std::size_t i = 0; i < RS_NAME_LENGTH && !ended; ++i) {
                WCHAR c;
                std::memcpy(&c, state + part + name + i * sizeof c, sizeof c);
                ended = c == 0;
            }
            if (!ended) return false;
        }
    if (state[offsetof(metrics::Snapshot, readerPriority)] > static_cast<unsigned char>(host::ReaderPriority::Normal))
        return false;
    for (std::size_t at : {offsetof(metrics::Snapshot, hasLastSet),
                           offsetof(metrics::Snapshot, lastSet) + offsetof(host::ClockSet, ok)})
        if (state[at] > 1) return false;
    int kind;
    std::memcpy(&kind, state + offsetof(metrics::Snapshot, feed) + offsetof(refclock::FeedState, kind), sizeof kind);
    if (kind < static_cast<int>(refclock::FeedState::Kind::Off) || kind > static_cast<int>(refclock::FeedState::Kind::Refused))
        return false;
    const unsigned char* reason = state + offsetof(metrics::Snapshot, feed) + offsetof(refclock::FeedState, reason);
    const unsigned char* device = state + offsetof(metrics::Snapshot, device);
    if (std::memchr(reason, 0, sizeof(refclock::FeedState::reason)) == nullptr ||
        std::memchr(device, 0, metrics::Snapshot::kDeviceLength) == nullptr)
        return false;
    using Screen = labels::ScreenRecord;
    const unsigned char* screen = record + offsetof(metrics::Status, screen);
    std::uint32_t count;
    std::memcpy(&count, screen + offsetof(Screen, count), sizeof count);
    if (count > Screen::kMaxLabels) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t length;
        std::memcpy(&length, screen + offsetof(Screen, labels) + i * sizeof(Screen::Label) + offsetof(Screen::Label, length),
                    sizeof length);
        if (length > Screen::kTextLength) return false;
    }
    return true;
}

// From now on the instance channel answers peers with this process's record, once it has
// published one. Before the first window.
void AnswerPeers();

// The record of the first peer that is a monitor.
std::optional<metrics::Status> StatusOfPeers();

}  // namespace skv::status
