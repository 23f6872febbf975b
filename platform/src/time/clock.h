// The clock behind GetSystemTime and SetSystemTime: the host's, or a virtual one that runs with
// the host's monotonic clock from where it was last set.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/systime.h"

namespace skv::clock {

using Millis = long long;  // since 1970-01-01 00:00 UTC

// A real date from 1601 to 30827 with every field in range; wDayOfWeek is not looked at.
bool IsValid(const SYSTEMTIME& time);
Millis ToMillis(const SYSTEMTIME& time);  // `time` must be valid
SYSTEMTIME FromMillis(Millis ms);        // held to the years 1601 to 30827

Millis Now();
// Sets whichever clock is in use; false (with the last error set) when the host refuses, or
// while the time daemon keeps the clock (ERROR_ACCESS_DENIED, said once: the daemon is the one
// master). Each set is one line with the step; a refusal one warning, once.
bool Set(Millis ms);

// The last attempt to set the clock (the host's or the virtual one): the clock's time just
// before, the time asked for, and whether it took. None while nothing was tried; a set that the
// time daemon's feed declines is no attempt.
struct SetRecord {
    Millis before, after;
    bool ok;
};
std::optional<SetRecord> LastSet();

// SetSystemTime's outcomes, counted where they happen; the metrics read them.
struct SetCounts {
    std::uint64_t ok = 0, refused = 0;
};
void CountSet(bool ok);
SetCounts Counts();
void ResetCounts();

// Whether a time daemon alone steers the clock: the feed is on, or its setting is malformed
// (a daemon was meant to keep it); as the settings say, until the feed says otherwise (it does,
// when tests point it at another unit).
bool KeptByDaemon();
void SetKeptByDaemon(bool kept);

// The host's clock as the kernel judges it (adjtimex, read only): true once a time daemon has
// synchronised it. Whichever clock the program shows.
bool HostSynchronised();

// Test seams.
void UseVirtual(Millis start, bool frozen);
bool IsVirtual();
int VirtualSetCount();
// From now on nothing in the process sets the host's clock, whatever else is asked.
void ForbidHostClock();
// The host's clock again, set through `set` (0 or an errno value) instead of the kernel; null
// means the kernel. Also forgets that a refusal was reported.
using HostSetter = int (*)(Millis ms);
void UseHostClock(HostSetter set);

}  // namespace skv::clock
