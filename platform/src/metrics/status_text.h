// The state as `skelvorin --status` prints it: the screen's lines, or one JSON object.
#pragma once

#include <string>
#include <vector>

#include "core/shown_labels.h"
#include "metrics/state.h"

namespace skv::metrics {

// What a monitor tells `--status`: its record, and its screen as the labels last painted it.
// The screen's texts are printed as they stand; the record gives the values in base units.
struct Status {
    Snapshot state;
    labels::ScreenRecord screen;
};

// This process's.
Status ReadStatus();

std::string StatusText(const Status& status);
std::string StatusJson(const Status& status);

// The labels as lines of text, as they read on the screen: labels whose rows overlap make one
// line, left to right; a left-aligned label with another after it (a caption) is padded so
// that what follows starts in one column with the others at its place. Empty before the
// first paint.
std::vector<std::string> ScreenLines(const labels::ScreenRecord& screen);

// The time daemon's feed in a few words: "off", "waiting for unit 0", "attached to unit 0, 12
// samples", "refused for unit 0: why".
std::string FeedText(const refclock::FeedState& feed);

}  // namespace skv::metrics
