/*
 * Forwards the host interface's clock calls to the clock module, repacking set counts and the last
 * set into host types; no state is kept here.
 */
#include "host/host.h"

#include "time/clock.h"

namespace skv::host {

bool IsValidTime(const SYSTEMTIME& time) { return clock::IsValid(time); }
Millis ToMillis(const SYSTEMTIME& time) { return clock::ToMillis(time); }
SYSTEMTIME FromMillis(Millis ms) { return clock::FromMillis(ms); }
Millis ClockNow() { return clock::Now(); }

ClockSets CountedClockSets() {
    clock::SetCounts counts = clock::Counts();
    // Filled by position, so the order must follow the fields of ClockSets.
    return {counts.ok, counts.refused};
}
void CountClockSet(bool ok) { clock::CountSet(ok); }
void ForgetClockSets() { clock::ResetCounts(); }

// Empty when the clock module has no set to report; otherwise check `ok` too.
std::optional<ClockSet> LastClockSet() {
    auto last = clock::LastSet();
    if (!last) return std::nullopt;
    return ClockSet{last->before, last->after, last->ok};
}

bool HostClockSynchronised() { return clock::HostSynchronised(); }
void LeaveClockToDaemon(bool leave) { clock::SetKeptByDaemon(leave); }

}  // namespace skv::host
