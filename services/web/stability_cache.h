// The deviations over a span of the history, as /adev.json gives them. A month's take a good
// part of a second, so results are shared: a request for a span that is fresh gets it, one for a
// span being computed waits for that one computation, and a few spans are computed at once at
// most, each under a permit (http/permits.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "metrics/history.h"
#include "web/query.h"
#include "web/stability.h"

namespace skv::metrics {

// From the history, without the cache: copied piece by piece, so that Record never waits long.
void ComputeSpanStability(const History& history, const Span& span, Stability& out);

// Nothing when no permit came in time.
std::optional<std::string> StabilityJson(const Span& span);

// How many times the deviations have been computed, for the tests of the sharing.
std::uint64_t StabilityComputations();

}  // namespace skv::metrics
