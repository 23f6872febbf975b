/*
 * Holds one process-wide record of the receiver behind a mutex. Publish folds each receiver state
 * into it; Read copies it and, with the lock already released, adds what other modules keep, such
 * as clock settings, arrival delay and feed. Reset empties this record first, then the counters,
 * contact and history kept elsewhere.
 */
#include "metrics/state.h"

#include <time.h>

#include <mutex>

#include "core/settings.h"
#include "metrics/contact.h"
#include "metrics/history.h"
#include "refclock/feed.h"

namespace skv::metrics {
namespace {

std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}

Snapshot& Shared() {
    static Snapshot snapshot;
    return snapshot;
}

double RealtimeSeconds(std::int64_t nanos) { return static_cast<double>(nanos) / 1e9; }

}  // namespace

std::int64_t ArrivalRealtimeNanos(const RECEIVERSTATE& state) {
    timespec at{};
    // The serial read noted when the packet's first byte came in; the receipt is this packet's
    // when it names the same second.
    auto receipt = skv::refclock::CurrentReceipt();
    if (state.uKind == RS_PRIMARY && receipt &&
        receipt->receiver.tv_sec == state.llUtcSecond)
        at = receipt->received;
    else
        ::clock_gettime(CLOCK_REALTIME, &at);
    return static_cast<std::int64_t>(at.tv_sec) * 1'000'000'000 + at.tv_nsec;
}

Snapshot Read() {
    Snapshot s;
    {
        // The lock covers the copy alone, so a publication does not wait for the calls below; the
        // fields they fill can be newer than the packet data.
        std::lock_guard lock(Lock());
        s = Shared();
    }
    host::ClockSets sets = host::CountedClockSets();
    s.clockSetsOk = sets.ok;
    s.clockSetsRefused = sets.refused;
    s.arrivalDelay = refclock::CurrentArrivalDelay();
    s.readerPriority = host::SerialReaderPriority();
    const std::string& device = settings::PortDevice(1);
    // string::copy writes no terminator: the last byte is left out and keeps the zero the array
    // began with.
    device.copy(s.device, sizeof s.device - 1);
    s.feed = refclock::CurrentFeedState();
    if (auto last = host::LastClockSet()) {
        s.hasLastSet = true;
        s.lastSet = *last;
    }
    return s;
}

void Publish(const RECEIVERSTATE& state, std::int64_t arrivalRealtimeNanos) {
    std::lock_guard lock(Lock());
    Snapshot& s = Shared();
    s.published = true;
    if (state.uKind == RS_NO_CONTACT) {
        // Lost contact clears flags only: the counts, anyPacket and the last packet's time stay,
        // and the old time and oscillator remain behind their false flags.
        s.connected = false;
        s.hasTime = s.hasOscillator = false;
        return;
    }
    s.connected = true;
    s.anyPacket = true;
    s.lastPacketSeconds = RealtimeSeconds(arrivalRealtimeNanos);
    switch (state.uKind) {
    case RS_PRIMARY:
        ++s.primaryPackets;
        s.time = state;
        s.hasTime = true;
        // Needs lastPacketSeconds from just above: receiver second 1000 arriving at host time
        // 1000.25 gives -0.25.
        s.receiverOffsetSeconds = static_cast<double>(state.llUtcSecond) - s.lastPacketSeconds;
        break;
    case RS_SUPPLEMENTAL:
        ++s.supplementalPackets;
        s.oscillator = state;
        // StatusJson reads these names up to their null, so one is forced into the last element.
        for (WCHAR* name : {s.oscillator.szDisciplineMode, s.oscillator.szDisciplineActivity, s.oscillator.szGpsStatus})
            name[RS_NAME_LENGTH - 1] = 0;
        s.hasOscillator = true;
        break;
    default:
        ++s.ignoredPackets;
        break;
    }
}

void CountClockSet(bool ok) { host::CountClockSet(ok); }

void Reset() {
    {
        std::lock_guard lock(Lock());
        Shared() = Snapshot{};
    }
    host::ForgetClockSets();
    ResetContact();
    if (History* history = TheHistory()) history->Clear();
}

}  // namespace skv::metrics
