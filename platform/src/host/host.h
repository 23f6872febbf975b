// What the platform tells Skelvorin's services, and the little they ask of it. The services
// include this and the platform's infrastructure (core/, text/), never a service area's own
// headers, so a change inside a port, the clock or the window manager stays inside.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/systime.h"
#include "platform/types.h"

namespace skv::host {

// The host's real time when the byte with this index came in on the port, for a byte still
// held that came in as the reader watched; false otherwise (it waited in the kernel).
bool ByteArrival(HANDLE port, std::uint64_t byte, timespec* realtime);
// How the thread that reads the serial line is scheduled, which bounds how late its stamps
// may be on a busy host: not known before its first read.
enum class ReaderPriority : std::uint8_t { Unknown, RealTime, Normal };
ReaderPriority SerialReaderPriority();

// The clock behind GetSystemTime and SetSystemTime, in milliseconds since 1970 UTC.
using Millis = long long;
bool IsValidTime(const SYSTEMTIME& time);  // a real date with every field in range
Millis ToMillis(const SYSTEMTIME& time);   // `time` must be valid
SYSTEMTIME FromMillis(Millis ms);
// Now, as GetSystemTime tells it: the host's clock, or the virtual one.
Millis ClockNow();

// SetSystemTime's outcomes as counted where they happen, and the last attempt: the clock's
// time just before, the time asked for, whether it took.
struct ClockSets {
    std::uint64_t ok = 0, refused = 0;
};
struct ClockSet {
    Millis before, after;
    bool ok;
};
ClockSets CountedClockSets();
void CountClockSet(bool ok);
void ForgetClockSets();  // the counts (tests)
std::optional<ClockSet> LastClockSet();

// The kernel's verdict on the host's clock (read only): a time daemon has synchronised it.
bool HostClockSynchronised();
// The time daemon's feed is on: SetSystemTime leaves the clock to the daemon.
void LeaveClockToDaemon(bool leave);

// The monitor as the operator sees it come up: a port open and the main window shown; a port
// that could not be opened or set up; the display in use.
bool MonitorShown();
bool PortSetupFailed();
// The process id of a monitor of the same device that this start asked to come to the front
// (a second start); 0 for none.
int MonitorBroughtForward();
const char* DisplayInUse();
// `onReadable` runs on the UI thread whenever `fd` is readable, inside its one wait; false
// when the wait cannot take it.
bool AddUiWaitSource(int fd, bool (*onReadable)(void* context), void* context);

// The program's icon as an .ico file (the web page's); false when the program has none.
bool ProgramIconFile(std::vector<std::uint8_t>& out);

// `skelvorin --status`: what a peer that asks for this process's state is told, `size` bytes
// that `fill` writes (false while there is nothing to tell), carried by the channel between
// instances without being read. Before the first window.
void AnswerStatusWith(std::uint32_t size, bool (*fill)(unsigned char* out));
// The record of the first peer that tells one of `size` bytes that `sane` accepts, into `out`.
bool StatusOfPeers(unsigned char* out, std::size_t size, bool (*sane)(const unsigned char* record));

}  // namespace skv::host
