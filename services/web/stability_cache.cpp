#include "web/stability_cache.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "http/permits.h"
#include "web/web_data.h"

namespace skv::metrics {
namespace {

using Clock = std::chrono::steady_clock;

// Seconds copied from the history under its lock at a time.
constexpr std::size_t kPiece = 65'536;
// A result stays fresh for this many times what it cost, and at least a second: a day's (a few
// ms) is computed again each second, a month's at most one request in thirty.
constexpr int kFreshPerCost = 30;
constexpr Clock::duration kLeastFresh = std::chrono::seconds(1);

// As many spans as can be computed at once, so that each computation has a place for its result.
constexpr std::size_t kSpansKept = kCostlyAtOnce;

struct Entry {
    Span span;
    bool valid = false, computing = false;
    std::string json;
    Clock::time_point at;
    Clock::duration fresh{};
    std::uint64_t used = 0;  // the request that last took it, for the least recently used
};

struct Cache {
    std::mutex mutex;
    std::condition_variable computed;
    Entry entries[kSpansKept];
    Clock::duration lastFresh{};  // what the last result cost, for the spans now asked
    std::uint64_t requests = 0, computations = 0;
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

std::optional<std::string> StabilityJson(const Span& span) {
    Cache& c = TheCache();
    std::unique_lock lock(c.mutex);
    const Clock::time_point patience = Clock::now() + kPermitPatience;
    Entry* mine = nullptr;
    while (!mine) {
        const Clock::time_point now = Clock::now();
        const Entry* same = nullptr;
        Entry* spare = nullptr;
        for (Entry& e : c.entries) {
            if (e.computing) {
                if (Near(e.span, span, e.fresh)) same = &e;
                continue;
            }
            if (e.valid && now - e.at < e.fresh && Near(e.span, span, e.fresh)) {
                e.used = ++c.requests;
                return e.json;
            }
            if (!spare || e.used < spare->used) spare = &e;
        }
        if (same) {
            // That computation's end is near: it holds a permit or gives its place up soon.
            c.computed.wait(lock);
        } else if (spare) {
            mine = spare;
        } else if (c.computed.wait_until(lock, patience) == std::cv_status::timeout) {
            return std::nullopt;  // every place taken by another span's computation
        }
    }
    mine->span = span;
    mine->valid = false;
    mine->computing = true;
    mine->fresh = c.lastFresh;
    mine->used = ++c.requests;
    lock.unlock();

    std::optional<std::string> json;
    Clock::duration cost{};
    if (const Permit permit = Permit::Take(); permit) {
        const Clock::time_point start = Clock::now();
        Stability stability;
        if (History* history = TheHistory()) ComputeSpanStability(*history, span, stability);
        json.emplace();
        AppendStabilityJson(*json, stability);
        cost = Clock::now() - start;
    }

    lock.lock();
    mine->computing = false;
    if (json) {
        ++c.computations;
        mine->valid = true;
        mine->json = *json;
        mine->at = Clock::now();
        mine->fresh = c.lastFresh = std::max(kLeastFresh, cost * kFreshPerCost);
    }
    c.computed.notify_all();
    return json;
}

std::uint64_t StabilityComputations() {
    Cache& c = TheCache();
    std::lock_guard lock(c.mutex);
    return c.computations;
}

}  // namespace skv::metrics
