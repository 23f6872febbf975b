// The deviations over a span of the history, as /adev.json gives them. A month's take a good
// part of a second, so a result is shared: requests that come while it is fresh get it, and
// requests that come while it is being computed wait for that one computation.
#pragma once

#include <string>

#include "metrics/history.h"
#include "metrics/query.h"
#include "metrics/stability.h"

namespace skv::metrics {

// From the history, without the cache: copied piece by piece, so that Record never waits long.
void ComputeSpanStability(const History& history, const Span& span, Stability& out);

std::string StabilityJson(const Span& span);

}  // namespace skv::metrics
