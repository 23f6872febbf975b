// The state in the Prometheus text exposition format, version 0.0.4.
#pragma once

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

}  // namespace skv::metrics
