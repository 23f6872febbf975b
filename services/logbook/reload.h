// The log read back into the history at start, oldest day first, behind the live packets: a
// second the history already holds stays as it is (and of a second written twice, the first
// row), and a torn or foreign line is skipped.
#pragma once

#include "logbook/day_files.h"
#include "metrics/history.h"

namespace skv::logbook {

// Reads the days DaysToLoad picks for `today` into `history`, 64 KiB of a file at a time, so
// that no day is held in memory.
struct Reloaded {
    std::size_t rows = 0, days = 0;
};
Reloaded Reload(const Directory& directory, metrics::History& history, Day today, int keep);

}  // namespace skv::logbook
