/*
 * Answers the host interface's serial questions by asking the serial layer and translating its
 * types.
 */
#include "host/host.h"

#include "serial/port.h"
#include "serial/reader_priority.h"

namespace skv::host {

// `realtime` is written only on success; after false it keeps the caller's value.
bool ByteArrival(HANDLE port, std::uint64_t byte, timespec* realtime) {
    serial::Arrival arrival{};
    if (!serial::KnownArrival(port, byte, &arrival)) return false;
    *realtime = arrival.realtime;
    return true;
}

ReaderPriority SerialReaderPriority() {
    switch (serial::CurrentReaderScheduling()) {
    case serial::ReaderScheduling::RealTime: return ReaderPriority::RealTime;
    case serial::ReaderScheduling::Normal: return ReaderPriority::Normal;
    // Any scheduling value without a case above becomes Unknown.
    default: return ReaderPriority::Unknown;
    }
}

}  // namespace skv::host
