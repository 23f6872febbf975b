// One row a second as text, the same for the log's day files and /history.csv:
//   utc,pps_ns,mhz_ppb,dac_v,temp_c,mode,gps_status,critical_alarms,minor_alarms
//   2027-01-04T19:55:09Z,12.5,0.0123,1.234567,41.5625,0,0,0,0
// the values as the packets carry them, each float the shortest text that reads back to it; a
// loss of contact is its second and eight empty fields.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/history.h"

namespace skv::metrics {

inline constexpr std::string_view kCsvHeader =
    "utc,pps_ns,mhz_ppb,dac_v,temp_c,mode,gps_status,critical_alarms,minor_alarms\n";
// Room for the longest row, its newline included.
inline constexpr std::size_t kCsvRowBytes = 128;

// The row of one second, with its newline, into `buffer`: its length, or 0 for a second that
// has no row (a primary packet's without its supplemental values). Allocates nothing.
std::size_t FormatCsvRow(const Sample& sample, std::span<char, kCsvRowBytes> buffer);
void AppendCsvRow(std::string& out, const Sample& sample);

// One line without its newline back into a second (flags and alarm words set as the history
// keeps them); false for the header, a blank line or anything that is not a whole row.
bool ParseCsvRow(std::string_view line, Sample& out);

// The whole lines of `text` that are rows, appended to `out`, the others skipped; what follows
// the last newline is no line yet (a torn end, or the next piece's start). Returns the bytes
// read, up to and including the last newline.
std::size_t ReadCsvRows(std::string_view text, std::vector<Sample>& out);

}  // namespace skv::metrics
