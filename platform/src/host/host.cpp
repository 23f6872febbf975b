// The services' one door: each call handed to the platform's area that serves it, in the order
// of host.h.
#include "host/host.h"

#include "core/displays.h"
#include "core/settings.h"
#include "display/backend.h"
#include "instance/instance_channel.h"
#include "platform.h"
#include "resources/icon.h"
#include "serial/port.h"
#include "serial/reader_priority.h"
#include "time/clock.h"
#include "window/wm.h"

namespace skv::host {

bool ByteArrival(HANDLE port, std::uint64_t byte, timespec* realtime) {
    serial::Arrival arrival{};
    // On false `realtime` keeps whatever the caller had in it, so read it only after true.
    if (!serial::KnownArrival(port, byte, &arrival)) return false;
    *realtime = arrival.realtime;
    return true;
}

ReaderPriority SerialReaderPriority() {
    switch (serial::CurrentReaderScheduling()) {
    case serial::ReaderScheduling::RealTime: return ReaderPriority::RealTime;
    case serial::ReaderScheduling::Normal: return ReaderPriority::Normal;
    // Takes any scheduling value without a case above as well, so callers never see a value
    // outside ReaderPriority.
    default: return ReaderPriority::Unknown;
    }
}

bool IsValidTime(const SYSTEMTIME& time) { return clock::IsValid(time); }
Millis ToMillis(const SYSTEMTIME& time) { return clock::ToMillis(time); }
SYSTEMTIME FromMillis(Millis ms) { return clock::FromMillis(ms); }
Millis ClockNow() { return clock::Now(); }

ClockSets CountedClockSets() {
    clock::SetCounts counts = clock::Counts();
    // Both fields are std::uint64_t, so only this order keeps the two counts apart.
    return {counts.ok, counts.refused};
}
void CountClockSet(bool ok) { clock::CountSet(ok); }
void ForgetClockSets() { clock::ResetCounts(); }

std::optional<ClockSet> LastClockSet() {
    auto last = clock::LastSet();
    // Empty means no attempt is on record; a refused attempt comes back as a ClockSet with `ok`
    // false.
    if (!last) return std::nullopt;
    return ClockSet{last->before, last->after, last->ok};
}

bool HostClockSynchronised() { return clock::HostSynchronised(); }
void LeaveClockToDaemon(bool leave) { clock::SetKeptByDaemon(leave); }

bool MonitorShown() {
    HWND main = wm::MainWindow();
    return serial::AnyPortOpen() && main && IsWindowVisible(main);
}

bool PortSetupFailed() { return serial::SetupFailed(); }

int MonitorBroughtForward() { return shell::PeerAskedForward(); }

const char* DisplayInUse() {
    const display::Backend* shown = display::Active();
    // With no active backend, the configured display is named instead, so the answer can change
    // once one starts.
    return displays::NameOf(shown ? shown->Kind() : settings::Get().display);
}

bool AddUiWaitSource(int fd, bool (*onReadable)(void* context), void* context) {
    return wm::AddWaitSource(fd, onReadable, context);
}

bool ProgramIconFile(std::vector<std::uint8_t>& out) { return resources::ProgramIconFile(out); }

// `fill` runs on the channel's answering threads, outside its lock and up to 16 at a time, so it
// must tolerate concurrent calls. A later call here replaces the record.
void AnswerStatusWith(std::uint32_t size, bool (*fill)(unsigned char* out)) { shell::AnswerStatusWith({size, fill}); }

// Blocks while peers are asked in turn, up to 3 seconds each: two silent ones cost about six.
// `out` is written only once `sane` has accepted a record.
bool StatusOfPeers(unsigned char* out, std::size_t size, bool (*sane)(const unsigned char* record)) {
    return shell::StatusOfPeers(out, size, sane);
}

}  // namespace skv::host
