// The state as `skelvorin --status` prints it: the screen's lines, or one JSON object.
#pragma once

#include <string>

#include "metrics/state.h"

namespace skv::metrics {

std::string StatusText(const Snapshot& snapshot);
std::string StatusJson(const Snapshot& snapshot);

// The time daemon's feed in a few words: "off", "waiting for unit 0", "attached to unit 0, 12
// samples", "refused for unit 0: why".
std::string FeedText(const refclock::FeedState& feed);

}  // namespace skv::metrics
