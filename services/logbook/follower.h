// The history's live seconds as the log's rows: each second once it is whole (its supplemental
// values came, or it is a loss-of-contact mark), in the order the packets came, never a second
// the reload put back.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "logbook/day_files.h"
#include "metrics/history.h"

namespace skv::logbook {

class Follower {
public:
    Follower(const metrics::History& history, DayWriter& writer) : history_(history), writer_(writer) {}

    // Writes the rows of the live seconds written since the last look. Off the UI thread: it
    // copies out of the history under its lock a piece at a time and waits on the disk.
    void Look();

private:
    void Write(const std::vector<metrics::Sample>& samples);

    const metrics::History& history_;
    DayWriter& writer_;
    std::optional<std::uint32_t> decided_;  // every live second up to here is written or has no row
    std::uint64_t seenWrites_ = 0;
    std::vector<metrics::Sample> samples_;
};

}  // namespace skv::logbook
