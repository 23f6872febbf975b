// ReportReceiverTime: the receiver's time with its arrival, kept for others to read and, while
// the feed is on and the receiver is sure, handed to the time daemon.
#include "refclock/feed.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "core/log.h"
#include "core/settings.h"
#include "host/host.h"
#include "platform/extensions.h"
#include "refclock/arrival_delay.h"
#include "refclock/shm_segment.h"

namespace skv::refclock {
namespace {

using Steady = std::chrono::steady_clock;
// How often the key is looked up again while samples flow: a removed or replaced segment is
// taken up within about this long.
constexpr auto kCheckEvery = std::chrono::seconds(1);

struct Feed {
    std::mutex mutex;
    int unit = settings::Get().refclockUnit;
    bool malformed = settings::Get().refclockMalformed;
    std::unique_ptr<Segment> segment;
    std::string refusal;  // why the last attach failed; empty while none did
    Steady::time_point nextCheck{};
    std::uint64_t samples = 0;
    std::int64_t lastSampleNanos = 0;
    std::optional<Receipt> receipt;
};

Feed& TheFeed() {
    static Feed feed;
    return feed;
}

timespec FromMillis(host::Millis ms) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(ms / 1000);
    t.tv_nsec = static_cast<long>(ms % 1000) * 1'000'000L;
    return t;
}

std::string Describe(const Segment& s) {
    return "segment " + std::to_string(s.id()) + ", " + s.Origin();
}

struct Said {
    log::Priority priority = log::Priority::Notice;
    std::string line;  // empty: nothing to say
};

// Attaches (again): what to say, nothing when nothing changed. `replaced` names the segment
// that went away.
Said AttachLocked(Feed& f, int replaced) {
    char key[16];
    std::snprintf(key, sizeof key, "0x%08X", static_cast<unsigned>(kKeyBase + f.unit));
    std::string why;
    f.segment = Segment::Attach(f.unit, &why);
    if (!f.segment) {
        if (why == f.refusal) return {};  // refused as before: said once
        f.refusal = why;
        return {log::Priority::Warning, "skelvorin: the time daemon's shared memory unit " + std::to_string(f.unit) +
                                            " (key " + key + ") cannot be used: " + why + "; no feed"};
    }
    bool wasRefused = !f.refusal.empty();
    f.refusal.clear();
    std::string where = "shared memory unit " + std::to_string(f.unit) + " (key " + key + ", " + Describe(*f.segment) + ")";
    if (replaced >= 0)
        return {log::Priority::Notice, "skelvorin: segment " + std::to_string(replaced) + " of the time daemon's unit " +
                                           std::to_string(f.unit) + " was removed or replaced; feeding " + where};
    return {log::Priority::Notice,
            std::string("skelvorin: feeding the time daemon") + (wasRefused ? " after all" : "") + " through " + where};
}

// What ReportReceiverTime tells the system of a trusted time: a held-back one sets no clock.
BOOL Verdict(bool punctual) {
    if (punctual) return TRUE;
    SetLastError(ERROR_TIMEOUT);
    return FALSE;
}

}  // namespace

std::optional<Receipt> CurrentReceipt() {
    Feed& f = TheFeed();
    std::lock_guard lock(f.mutex);
    return f.receipt;
}

FeedState CurrentFeedState() {
    Feed& f = TheFeed();
    std::lock_guard lock(f.mutex);
    FeedState state{FeedState::Kind::Off, f.unit, {}, f.samples, f.lastSampleNanos};
    if (f.unit < 0 && f.malformed) {
        state.kind = FeedState::Kind::Refused;
        std::snprintf(state.reason, sizeof state.reason, "SKELVORIN_REFCLOCK is malformed");
    } else if (f.unit >= 0) {
        state.kind = f.segment ? FeedState::Kind::Attached
                     : f.refusal.empty() ? FeedState::Kind::Waiting
                                         : FeedState::Kind::Refused;
        std::snprintf(state.reason, sizeof state.reason, "%s", f.refusal.c_str());
    }
    return state;
}

void UseUnit(int unit) {
    Feed& f = TheFeed();
    std::lock_guard lock(f.mutex);
    f.unit = unit;
    f.malformed = false;
    f.segment.reset();
    f.refusal.clear();
    f.nextCheck = {};
    f.samples = 0;
    f.lastSampleNanos = 0;
    f.receipt.reset();
    ForgetArrivalDelays();
    host::LeaveClockToDaemon(unit >= 0);
}

}  // namespace skv::refclock

BOOL ReportReceiverTime(HANDLE handle, ULONGLONG firstByte, const SYSTEMTIME* receiverTime, BOOL trusted) {
    using namespace skv::refclock;
    if (!receiverTime || !skv::host::IsValidTime(*receiverTime)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    timespec arrival{};
    // A packet that waited in the kernel (a stalled or suspended reader) says nothing of when
    // its second was.
    if (!skv::host::ByteArrival(handle, firstByte, &arrival)) return FALSE;
    Receipt receipt{FromMillis(skv::host::ToMillis(*receiverTime)), arrival, trusted != FALSE};

    Feed& f = TheFeed();
    Said said;
    bool punctual;
    {
        std::lock_guard lock(f.mutex);
        f.receipt = receipt;
        if (!trusted) return TRUE;
        // Stamped further from its second than the line's usual (the host was busy, the line
        // held it up): its time is off by as much, for the daemon and for the clock alike.
        punctual = NoteArrivalDelay(receipt.receiver, receipt.received);
        if (f.unit < 0) return Verdict(punctual);
        const Steady::time_point now = Steady::now();
        if (!f.segment && f.refusal.empty()) {
            said = AttachLocked(f, -1);
            f.nextCheck = now + kCheckEvery;
        } else if (now >= f.nextCheck) {
            f.nextCheck = now + kCheckEvery;
            if (!f.segment) {
                said = AttachLocked(f, -1);
            } else if (!f.segment->StillCurrent()) {
                int gone = f.segment->id();
                f.segment.reset();
                said = AttachLocked(f, gone);
            }
        }
        if (f.segment && punctual) {
            f.segment->Write(Sample{receipt.receiver, receipt.received});
            ++f.samples;
            f.lastSampleNanos = static_cast<std::int64_t>(receipt.received.tv_sec) * 1'000'000'000 + receipt.received.tv_nsec;
        }
    }
    if (!said.line.empty()) skv::log::Traced(said.priority, said.line);
    return Verdict(punctual);
}
