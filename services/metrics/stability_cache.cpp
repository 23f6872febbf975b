#include "metrics/stability_cache.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "metrics/web_data.h"

namespace skv::metrics {
namespace {

using Clock = std::chrono::steady_clock;

// Seconds copied from the history under its lock at a time.
constexpr std::size_t kPiece = 65'536;
// A result stays fresh for this many times what it cost, and at least a second: a day's (a few
// ms) is computed again each second, a month's at most one request in thirty.
constexpr int kFreshPerCost = 30;
constexpr Clock::duration kLeastFresh = std::chrono::seconds(1);

struct Cache {
    std::mutex mutex;
    std::condition_variable computed;
    bool valid = false, computing = false;
    Span span, computingSpan;
    std::string json;
    Clock::time_point at;
    Clock::duration fresh{};
};

Cache& TheCache() {
    static Cache cache;
    return cache;
}

// The same span, or for a result that took long one whose ends moved by less than its
// freshness (a page asking for "the last month" asks for a span a second later each second).
bool Near(const Span& a, const Span& b, Clock::duration fresh) {
    const std::uint64_t slack =
        fresh > kLeastFresh ? static_cast<std::uint64_t>(std::chrono::floor<std::chrono::seconds>(fresh - kLeastFresh).count()) : 0;
    auto close = [&](std::uint64_t x, std::uint64_t y) { return (x > y ? x - y : y - x) <= slack; };
    return a.locked == b.locked && close(a.First(), b.First()) &&
           (a.toTime == b.toTime || (a.toTime != UINT64_MAX && b.toTime != UINT64_MAX && close(a.toTime, b.toTime)));
}

}  // namespace

void ComputeSpanStability(const History& history, const Span& span, Stability& out) {
    PhaseSeries series;
    const std::uint64_t next = history.Next();
    const std::uint64_t last = std::min(span.toTime, next ? next - 1 : 0);
    if (last >= span.First()) series.ns.reserve(std::min<std::uint64_t>(last - span.First() + 1, history.Capacity()));
    std::vector<Sample> part;
    for (std::uint64_t from = span.First();;) {
        from = history.CopyPart(from, span.toTime, kPiece, part);
        series.Append(part, span.locked);
        if (!from) break;
    }
    ComputeStability(series, out);
}

std::string StabilityJson(const Span& span) {
    Cache& c = TheCache();
    std::unique_lock lock(c.mutex);
    for (;;) {
        if (c.valid && Clock::now() - c.at < c.fresh && Near(c.span, span, c.fresh)) return c.json;
        if (!(c.computing && Near(c.computingSpan, span, c.fresh))) break;
        c.computed.wait(lock);
    }
    const bool mine = !c.computing;
    if (mine) {
        c.computing = true;
        c.computingSpan = span;
    }
    lock.unlock();

    const Clock::time_point start = Clock::now();
    Stability stability;
    if (History* history = TheHistory()) ComputeSpanStability(*history, span, stability);
    std::string json;
    AppendStabilityJson(json, stability);
    const Clock::duration cost = Clock::now() - start;

    lock.lock();
    if (mine) {
        c.computing = false;
        c.valid = true;
        c.span = span;
        c.json = json;
        c.at = Clock::now();
        c.fresh = std::max(kLeastFresh, cost * kFreshPerCost);
        c.computed.notify_all();
    }
    return json;
}

}  // namespace skv::metrics
