#include "refclock/arrival_delay.h"

#include <algorithm>
#include <atomic>

#include "host/host.h"
#include "refclock/feed.h"

namespace skv::refclock {
namespace {

// Delays are held within 36 years either way: a time that far off is far off whatever its
// figure, and twice a delay, or the distance between two, must never overflow.
constexpr std::int64_t kFarNanos = std::int64_t{1} << 60;

std::int64_t Far(std::int64_t nanos) { return std::clamp(nanos, -kFarNanos, kFarNanos); }

std::int64_t Nanos(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// From `from` to `to`, held within kFarNanos.
std::int64_t NanosBetween(const timespec& from, const timespec& to) {
    constexpr std::int64_t kFarSeconds = kFarNanos / 1'000'000'000;
    const std::int64_t seconds = std::clamp<std::int64_t>(static_cast<std::int64_t>(to.tv_sec) - from.tv_sec,
                                                          -kFarSeconds, kFarSeconds);
    return Far(seconds * 1'000'000'000 + (to.tv_nsec - from.tv_nsec));
}

std::int64_t Now(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return Nanos(now);
}

// The monotonic time and the real time's lead over it, read together.
struct Clocks {
    std::int64_t monotonic, base;
};
Clocks ReadClocks() {
    const std::int64_t monotonic = Now(CLOCK_MONOTONIC);
    return {monotonic, Now(CLOCK_REALTIME) - monotonic};
}

DelayRing& TheRing() {
    static DelayRing ring;
    return ring;
}

// Twice the median of the first `n` values (n > 0), which it reorders: a whole number even when
// the median lies between two of them.
std::int64_t TwiceMedian(std::int64_t* values, std::size_t n) {
    std::int64_t* middle = values + n / 2;
    std::nth_element(values, middle, values + n);
    if (n % 2) return 2 * *middle;
    return *middle + *std::max_element(values, middle);
}

// Each value turned, in place, into twice its distance from the median (given twice).
void ToTwiceDistances(std::int64_t* values, std::size_t n, std::int64_t twiceMedian) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t d = 2 * values[i] - twiceMedian;
        values[i] = d < 0 ? -d : d;
    }
}

// How far from the median the gate lets a delay lie, from the distances' doubles as
// ToTwiceDistances leaves them (which it reorders).
double GateNanos(std::int64_t* twiceDistances, std::size_t n) {
    const double deviation = static_cast<double>(TwiceMedian(twiceDistances, n)) / 4;
    return std::max(static_cast<double>(kGateFloorNanos), static_cast<double>(kGateDeviations) * deviation);
}

}  // namespace

DelayRing::DelayRing() {
    for (Entry& e : entries_) std::atomic_ref<std::int64_t>(e.at).store(0, std::memory_order_relaxed);
}

std::size_t DelayRing::WindowLocked(std::int64_t nowNanos, std::int64_t baseNanos, std::int64_t* delays) const {
    std::size_t n = 0;
    const std::size_t held = std::min(count_, kCapacity);
    // Newest first, so the first one too old ends the ten minutes.
    for (std::size_t i = 1; i <= held; ++i) {
        const Entry& e = entries_[(count_ - i) % kCapacity];
        if (nowNanos - e.at >= kDelayWindowNanos) break;
        delays[n++] = Far(e.delay + (baseNanos - e.base));
    }
    return n;
}

void DelayRing::AddLocked(std::int64_t delayNanos, std::int64_t atNanos, std::int64_t baseNanos) {
    entries_[count_ % kCapacity] = Entry{Far(delayNanos), atNanos, baseNanos};
    ++count_;
}

void DelayRing::Add(std::int64_t delayNanos, std::int64_t atNanos, std::int64_t baseNanos) {
    std::lock_guard lock(mutex_);
    AddLocked(delayNanos, atNanos, baseNanos);
}

bool DelayRing::Admit(std::int64_t delayNanos, std::int64_t atNanos, std::int64_t baseNanos) {
    std::array<std::int64_t, kCapacity> delays;
    std::size_t n;
    {
        std::lock_guard lock(mutex_);
        n = WindowLocked(atNanos, baseNanos, delays.data());
        AddLocked(delayNanos, atNanos, baseNanos);
    }
    if (n < kDelayMinimumPackets) return true;
    // Two selections over at most the ring's 1024 delays, no sort: a few microseconds a packet.
    const std::int64_t twiceMedian = TwiceMedian(delays.data(), n);
    ToTwiceDistances(delays.data(), n, twiceMedian);
    const std::int64_t twiceOff = 2 * Far(delayNanos) - twiceMedian;
    if (static_cast<double>(twiceOff < 0 ? -twiceOff : twiceOff) / 2 <= GateNanos(delays.data(), n)) return true;
    std::lock_guard lock(mutex_);
    ++gated_;
    return false;
}

ArrivalDelay DelayRing::Median(std::int64_t nowNanos, std::int64_t baseNanos) const {
    std::array<std::int64_t, kCapacity> delays;
    std::size_t n = 0;
    ArrivalDelay figure;
    {
        std::lock_guard lock(mutex_);
        n = WindowLocked(nowNanos, baseNanos, delays.data());
        figure.gated = gated_;
    }
    figure.packets = static_cast<std::uint32_t>(n);
    figure.known = n >= kDelayMinimumPackets;
    if (n == 0) return figure;
    const std::int64_t twiceMedian = TwiceMedian(delays.data(), n);
    figure.medianSeconds = static_cast<double>(twiceMedian) / 2e9;
    if (!figure.known) return figure;
    ToTwiceDistances(delays.data(), n, twiceMedian);
    figure.gateSeconds = GateNanos(delays.data(), n) / 1e9;
    // The 95th percentile by rank: the smallest distance that at least 95 % of them reach.
    std::int64_t* p95 = delays.data() + (n * 95 + 99) / 100 - 1;
    std::nth_element(delays.data(), p95, delays.data() + n);
    figure.spreadP95Seconds = static_cast<double>(*p95) / 2e9;
    figure.spreadMaxSeconds = static_cast<double>(*std::max_element(p95, delays.data() + n)) / 2e9;
    return figure;
}

void DelayRing::Clear() {
    std::lock_guard lock(mutex_);
    count_ = 0;
    gated_ = 0;
}

bool NoteArrivalDelay(const timespec& receiver, const timespec& received) {
    const Clocks now = ReadClocks();
    return TheRing().Admit(NanosBetween(receiver, received), now.monotonic, now.base);
}

ArrivalDelay CurrentArrivalDelay() {
    const Clocks now = ReadClocks();
    ArrivalDelay figure = TheRing().Median(now.monotonic, now.base);
    figure.unit = CurrentFeedState().unit;
    figure.hostSynchronised = host::HostClockSynchronised();
    return figure;
}

void ForgetArrivalDelays() { TheRing().Clear(); }

}  // namespace skv::refclock
