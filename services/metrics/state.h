// The one record shared between the window procedure that publishes the receiver's state and
// the threads that serve it (metrics, --status). Copied out whole under its lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host.h"
#include "platform/extensions.h"
#include "refclock/arrival_delay.h"
#include "refclock/feed.h"

namespace skv::metrics {

struct Snapshot {
    bool published = false;  // by a monitor's window: this process has a state to tell
    bool connected = false;
    bool anyPacket = false;
    double lastPacketSeconds = 0;  // host real time of the last packet
    std::uint64_t primaryPackets = 0, supplementalPackets = 0, ignoredPackets = 0;
    std::uint64_t clockSetsOk = 0, clockSetsRefused = 0;

    bool hasTime = false;  // a primary packet since contact returned
    RECEIVERSTATE time{};
    double receiverOffsetSeconds = 0;  // receiver UTC minus host real time at arrival

    bool hasOscillator = false;  // a supplemental packet since contact returned
    RECEIVERSTATE oscillator{};

    // How late the packets come, worked out when the record is read, and how the thread that
    // stamps them is scheduled.
    refclock::ArrivalDelay arrivalDelay{};
    host::ReaderPriority readerPriority = host::ReaderPriority::Unknown;

    // What the service's operator asks besides the screen, filled in by Read(): the device
    // behind "COM1:" (cut to fit), the time daemon's feed, and the last setting of the clock.
    static constexpr std::size_t kDeviceLength = 256;
    char device[kDeviceLength] = {};
    refclock::FeedState feed{};
    bool hasLastSet = false;
    host::ClockSet lastSet{};
};

Snapshot Read();
// Per publication, on the thread that publishes: one copy under the lock, allocating nothing.
void Publish(const RECEIVERSTATE& state, std::int64_t arrivalRealtimeNanos);
void CountClockSet(bool ok);

// The host's real-time clock when a packet arrived: for a primary packet the time its first
// byte came in, as the serial read noted it; else (or without a note) now, while the reader
// thread waits in its send right after decoding.
std::int64_t ArrivalRealtimeNanos(const RECEIVERSTATE& state);

// Forgets everything (tests).
void Reset();

}  // namespace skv::metrics
