/*
 * Tells and sets the time from one of two sources: the host's clock, or a base time plus the
 * monotonic time elapsed since an anchor. One mutex-guarded state says which is in use and
 * remembers the last attempt to set it. Set first gives way to a time daemon, then moves the
 * virtual base or goes through the setter or the kernel, and logs the step or sets the last error.
 * The calendar conversions use none of that state, and the counters and said-once flags are
 * atomics outside the mutex.
 */
#include "time/clock.h"

#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "core/log.h"
#include "core/settings.h"
#include "platform/systime.h"

namespace skv::clock {
namespace {
using namespace std::chrono;

// The third field is the day of the week, ahead of the day of the month; ToMillis does not read
// it, so it has no effect on the bounds.
constexpr SYSTEMTIME kEarliest{1601, 1, 1, 1, 0, 0, 0, 0};
constexpr SYSTEMTIME kLatest{30827, 12, 0, 31, 23, 59, 59, 999};

Millis HostNow() { return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count(); }
long long Monotonic() { return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count(); }

int KernelSet(Millis ms) {
    // Rounds down for negative times too, because tv_nsec must not be negative: -1 ms becomes -1 s
    // plus 999,000,000 ns, where plain division would give 0 s and -1,000,000 ns.
    Millis seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>((ms - seconds * 1000) * 1'000'000);
    return ::clock_settime(CLOCK_REALTIME, &ts) == 0 ? 0 : errno;
}

struct State {
    std::mutex mutex;
    bool isVirtual = false;
    bool frozen = false;
    Millis base = 0;          // the virtual time at `anchor`
    long long anchor = 0;     // monotonic nanoseconds
    int setCount = 0;
    HostSetter setter = nullptr;
    std::optional<SetRecord> last;

    // Runs at the first use of TheState, so the offset is added to the host's time at that moment.
    State() {
        const settings::Settings& s = settings::Get();
        if (s.virtualClock) {
            isVirtual = true;
            base = HostNow() + s.clockOffsetSeconds * 1000;
            anchor = Monotonic();
        }
    }
    Millis VirtualNowLocked() const {
        // A frozen clock stays at base until it is set again. The anchor is in nanoseconds, hence
        // the division down to milliseconds.
        return frozen ? base : base + (Monotonic() - anchor) / 1'000'000;
    }
};

State& TheState() {
    static State state;
    return state;
}

std::atomic<bool> g_hostForbidden{false};
std::atomic<bool> g_refusalReported{false};
std::atomic<bool> g_daemonReported{false};
std::atomic<int> g_keptByDaemon{-1};  // -1: not read from the settings yet

}  // namespace

bool IsValid(const SYSTEMTIME& t) {
    if (t.wYear < 1601 || t.wYear > 30827 || t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59 ||
        t.wMilliseconds > 999)
        return false;
    // Catches what the ranges above do not: month 0 or 13, or a day the month lacks, such as 30
    // February.
    return year_month_day(year(t.wYear), month(t.wMonth), day(t.wDay)).ok();
}

Millis ToMillis(const SYSTEMTIME& t) {
    sys_days date{year(t.wYear) / month(t.wMonth) / day(t.wDay)};
    // The time of day folded from hours down: 01:02:03.004 gives ((1 * 60 + 2) * 60 + 3) * 1000 +
    // 4 = 3,723,004. The 60LL makes the arithmetic 64-bit.
    return duration_cast<milliseconds>(date.time_since_epoch()).count() +
           ((t.wHour * 60LL + t.wMinute) * 60 + t.wSecond) * 1000 + t.wMilliseconds;
}

SYSTEMTIME FromMillis(Millis ms) {
    static const Millis earliest = ToMillis(kEarliest);
    static const Millis latest = ToMillis(kLatest);
    if (ms < earliest) ms = earliest;
    if (ms > latest) ms = latest;
    sys_time<milliseconds> point{milliseconds(ms)};
    // Floor, not truncation: -1 ms belongs to 31 December 1969, which leaves a time of day of
    // 23:59:59.999 instead of a negative one.
    sys_days date = floor<days>(point);
    year_month_day ymd{date};
    hh_mm_ss<milliseconds> clock{point - date};
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(static_cast<int>(ymd.year()));
    t.wMonth = static_cast<WORD>(static_cast<unsigned>(ymd.month()));
    t.wDayOfWeek = static_cast<WORD>(weekday(date).c_encoding());
    t.wDay = static_cast<WORD>(static_cast<unsigned>(ymd.day()));
    t.wHour = static_cast<WORD>(clock.hours().count());
    t.wMinute = static_cast<WORD>(clock.minutes().count());
    t.wSecond = static_cast<WORD>(clock.seconds().count());
    t.wMilliseconds = static_cast<WORD>(clock.subseconds().count());
    return t;
}

Millis Now() {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    return s.isVirtual ? s.VirtualNowLocked() : HostNow();
}

bool KeptByDaemon() {
    int kept = g_keptByDaemon.load();
    if (kept < 0) {
        const settings::Settings& s = settings::Get();
        kept = s.refclockUnit >= 0 || s.refclockMalformed ? 1 : 0;
        int unread = -1;
        // A feed that said otherwise meanwhile wins.
        if (!g_keptByDaemon.compare_exchange_strong(unread, kept)) kept = unread;
    }
    return kept == 1;
}

void SetKeptByDaemon(bool kept) { g_keptByDaemon.store(kept ? 1 : 0); }

namespace {
std::atomic<std::uint64_t> g_setsOk{0}, g_setsRefused{0};
}  // namespace

void CountSet(bool ok) { (ok ? g_setsOk : g_setsRefused).fetch_add(1, std::memory_order_relaxed); }
// The two loads are separate, so a count made between them may show in one number and not yet in
// the other.
SetCounts Counts() { return SetCounts{g_setsOk.load(std::memory_order_relaxed), g_setsRefused.load(std::memory_order_relaxed)}; }
void ResetCounts() {
    g_setsOk.store(0);
    g_setsRefused.store(0);
}

namespace {

// "2027-01-15 08:30:10.100"
std::string Shown(Millis ms) {
    SYSTEMTIME t = FromMillis(ms);
    char text[48];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, t.wMilliseconds);
    return text;
}

}  // namespace

bool Set(Millis ms) {
    State& s = TheState();
    // The daemon steers the host's clock from the receiver's samples; a second hand on it, or
    // a virtual clock running off on its own, would only disagree with it.
    if (KeptByDaemon()) {
        SetLastError(ERROR_ACCESS_DENIED);
        // A malformed setting feeds no daemon: that, not a daemon, is why.
        const settings::Settings& settings = settings::Get();
        if (!g_daemonReported.exchange(true))
            log::Traced(log::Priority::Info,
                        settings.refclockUnit < 0 && settings.refclockMalformed
                            ? "skelvorin: SetSystemTime: SKELVORIN_REFCLOCK is malformed; not setting the clock"
                            : "skelvorin: SetSystemTime: the time daemon keeps the clock (SKELVORIN_REFCLOCK is set); not "
                              "setting it");
        return false;
    }
    int error = 0;
    Millis before = 0;
    bool isVirtual = false;
    {
        // Held across the set itself, so that before, the change and the record of it belong
        // together. A setter therefore must not call anything here that takes this mutex, such as
        // Now.
        std::lock_guard lock(s.mutex);
        isVirtual = s.isVirtual;
        if (s.isVirtual) {
            before = s.VirtualNowLocked();
            s.base = ms;
            // Moves together with base. With the old anchor, a clock set 5 s after it would at
            // once read 5 s past the time asked for.
            s.anchor = Monotonic();
            ++s.setCount;
        } else {
            before = HostNow();
            // A setter comes before the ban on the host's clock, so it is still called after
            // ForbidHostClock. The ban answers EPERM and so takes the same path below as a refusal
            // by the kernel.
            if (s.setter)
                error = s.setter(ms);
            else if (g_hostForbidden.load())
                error = EPERM;
            else
                error = KernelSet(ms);
        }
        // Failed attempts are recorded too. For the virtual clock error is still 0, so its sets
        // count as taken.
        s.last = SetRecord{before, ms, error == 0};
    }
    if (error == 0) {
        log::Linef(log::Priority::Notice, "skelvorin: set the %s clock from %s to %s UTC, a step of %+.3f s",
                     isVirtual ? "virtual" : "system", Shown(before).c_str(), Shown(ms).c_str(),
                     static_cast<double>(ms - before) / 1000.0);
        return true;
    }
    if (error == EPERM) {
        SetLastError(ERROR_ACCESS_DENIED);
        if (!g_refusalReported.exchange(true))
            log::Traced(log::Priority::Warning,
                        "skelvorin: SetSystemTime: this process may not set the system clock (it needs CAP_SYS_TIME, "
                        "which the service grants; see skelvorin(1))");
    } else {
        // Whatever the error was, if it is not EPERM the caller sees an invalid parameter.
        SetLastError(ERROR_INVALID_PARAMETER);
    }
    return false;
}

std::optional<SetRecord> LastSet() {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    return s.last;
}

// Starts afresh: the set count and the last attempt are cleared. Set leaves the frozen flag alone,
// so a frozen clock that is set stands still at its new time.
void UseVirtual(Millis start, bool frozen) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    s.isVirtual = true;
    s.frozen = frozen;
    s.base = start;
    s.anchor = Monotonic();
    s.setCount = 0;
    s.last.reset();
}

bool IsVirtual() {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    return s.isVirtual;
}

int VirtualSetCount() {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    return s.setCount;
}

void ForbidHostClock() { g_hostForbidden.store(true); }

// The set count and the last attempt survive this, and so does the ban made by ForbidHostClock,
// which matters again when `set` is null.
void UseHostClock(HostSetter set) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    s.isVirtual = false;
    s.setter = set;
    g_refusalReported.store(false);
}

}  // namespace skv::clock
