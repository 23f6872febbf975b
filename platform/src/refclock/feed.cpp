// ReportReceiverTime: the receiver's time with its arrival, kept for others to read and, while
// the feed is on and the receiver is sure, handed to the time daemon.
#include "refclock/feed.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "core/settings.h"
#include "platform/debug.h"
#include "platform/refclock.h"
#include "refclock/arrival_delay.h"
#include "refclock/shm_segment.h"
#include "serial/port.h"
#include "text/utf.h"
#include "time/clock.h"

namespace skv::refclock {
namespace {

// One per process, made on first use, with the mutex guarding every other field. The unit is read
// from the settings once and then changes only through UseUnit; a negative one means no feed.
// `failed` remembers an attach that did not work.
struct Feed {
    std::mutex mutex;
    int unit = settings::Get().refclockUnit;
    std::unique_ptr<Segment> segment;
    bool failed = false;
    std::optional<Receipt> receipt;
};

Feed& TheFeed() {
    static Feed feed;
    return feed;
}

timespec FromMillis(clock::Millis ms) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(ms / 1000);
    // 1234 ms gives 1 s and 234,000,000 ns.
    t.tv_nsec = static_cast<long>(ms % 1000) * 1'000'000L;
    return t;
}

}  // namespace

std::optional<Receipt> CurrentReceipt() {
    Feed& f = TheFeed();
    std::lock_guard lock(f.mutex);
    return f.receipt;
}

int FeedUnit() {
    Feed& f = TheFeed();
    std::lock_guard lock(f.mutex);
    return f.unit;
}

void UseUnit(int unit) {
    Feed& f = TheFeed();
    std::lock_guard lock(f.mutex);
    f.unit = unit;
    // Detaches the old unit's memory. The next trusted receipt attaches the new unit, and clearing
    // `failed` allows that attempt.
    f.segment.reset();
    f.failed = false;
    f.receipt.reset();
    ForgetArrivalDelays();
    clock::SetKeptByDaemon(unit >= 0);
}

}  // namespace skv::refclock

BOOL ReportReceiverTime(HANDLE handle, ULONGLONG firstByte, const SYSTEMTIME* receiverTime, BOOL trusted) {
    using namespace skv::refclock;
    if (!receiverTime || !skv::clock::IsValid(*receiverTime)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto port = skv::serial::Lookup(handle);
    if (!port) return FALSE;
    timespec received{};
    if (!port->ArrivalOf(firstByte, &received)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Receipt receipt{FromMillis(skv::clock::ToMillis(*receiverTime)), received, trusted != FALSE};

    Feed& f = TheFeed();
    std::string problem;
    int unit = -1;
    {
        std::lock_guard lock(f.mutex);
        // Stored before the trust test, so readers also see receipts the receiver was unsure of,
        // marked as such. Those neither count as arrival delays nor reach the daemon.
        f.receipt = receipt;
        if (!trusted) return TRUE;
        NoteArrivalDelay(receipt.receiver, receipt.received);
        // Still a success for the caller: the receipt is kept, only the feed is off.
        if (f.unit < 0 || f.failed) return TRUE;
        unit = f.unit;
        if (!f.segment) {
            f.segment = Segment::Attach(f.unit, &problem);
            // One failure ends the attempts until UseUnit, so a missing segment is not looked for
            // again at each packet.
            f.failed = !f.segment;
        }
        if (f.segment) f.segment->Write(Sample{receipt.receiver, receipt.received});
    }
    // Set only by the call whose attach failed, so the message appears once. It is written after
    // the lock is released, so that readers of the receipt don't wait for the output.
    if (!problem.empty()) {
        char line[160];
        std::snprintf(line, sizeof line, "skelvorin: the time daemon's shared memory (SKELVORIN_REFCLOCK=shm:%d) cannot be used: %s; no feed\n",
                      unit, problem.c_str());
        OutputDebugStringW(skv::text::FromUtf8(line).c_str());
    }
    return TRUE;
}
