// The state in the Prometheus text exposition format, version 0.0.4.
#pragma once

#include <cstdint>
#include <string>

#include "metrics/state.h"

namespace skv::metrics {

struct ProcessStats {
    double cpuSeconds = 0;
    double residentBytes = 0;
    double startTimeSeconds = 0;
};

ProcessStats ReadProcessStats();

inline constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

std::string Render(const Snapshot& snapshot, const ProcessStats& process);

// Samples are being written: the feed is attached and its last sample is younger than a few of
// the receiver's seconds.
inline constexpr std::int64_t kFeedUpNanos = 5'000'000'000;
bool FeedUp(const refclock::FeedState& feed, std::int64_t nowRealtimeNanos);

}  // namespace skv::metrics
