/*
 * Looks up a byte's arrival in the serial layer and passes on only its real time; on failure
 * `realtime` stays untouched.
 */
#include "host/host.h"

#include "serial/port.h"

namespace skv::host {

bool ByteArrival(HANDLE port, std::uint64_t byte, timespec* realtime) {
    serial::Arrival arrival{};
    if (!serial::KnownArrival(port, byte, &arrival)) return false;
    *realtime = arrival.realtime;
    return true;
}

}  // namespace skv::host
