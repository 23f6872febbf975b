#include "logbook/follower.h"

#include <array>
#include <span>

#include "metrics/history_csv.h"

namespace skv::logbook {
namespace {

// What the first look reaches back: the live seconds from before the log started are a few.
constexpr std::uint32_t kFirstLook = 600;
// Seconds copied under the history's lock at a time, when the writer has fallen behind.
constexpr std::size_t kPiece = 4096;

}  // namespace

void Follower::Look() {
    const auto live = history_.NewestLive();
    if (!live || live->count == seenWrites_) return;
    seenWrites_ = live->count;
    const std::uint32_t newest = live->second;
    std::uint64_t from;
    if (!decided_)
        from = newest > kFirstLook ? newest - kFirstLook : 0;
    else if (newest > *decided_)
        from = std::uint64_t{*decided_} + 1;
    else
        from = newest;  // the receiver's time went back, or said a second again: that second anew
    std::uint64_t next = from;
    do {
        next = history_.CopyPart(next, newest, kPiece, samples_);
        Write(samples_);
    } while (next != 0);
    // Up to the newest second, unless it still waits for its supplemental values.
    const bool waiting = !samples_.empty() && samples_.back().t == newest && samples_.back().Connected() &&
                         !samples_.back().HasOscillator();
    if (!waiting)
        decided_ = newest;
    else if (newest > 0)
        decided_ = newest - 1;
    else
        decided_.reset();
}

void Follower::Write(const std::vector<metrics::Sample>& samples) {
    std::array<char, metrics::kCsvRowBytes> row;
    for (const metrics::Sample& s : samples) {
        if (s.Restored() || (s.Connected() && !s.HasOscillator())) continue;
        const std::size_t length = metrics::FormatCsvRow(s, std::span<char, metrics::kCsvRowBytes>(row));
        if (length) writer_.Append(DayOf(s.t), std::string_view(row.data(), length));
    }
}

}  // namespace skv::logbook
