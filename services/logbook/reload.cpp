#include "logbook/reload.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <span>

#include "metrics/history_csv.h"

namespace skv::logbook {
namespace {

constexpr std::size_t kReadPiece = 64 * 1024;

// The rows of one piece, in the order of their seconds (a receiver's time may have gone back); of
// a second written twice the first, as of every second the history already holds.
void RestorePiece(metrics::History& history, std::vector<metrics::Sample>& rows) {
    auto earlier = [](const metrics::Sample& a, const metrics::Sample& b) { return a.t < b.t; };
    if (!std::is_sorted(rows.begin(), rows.end(), earlier)) std::stable_sort(rows.begin(), rows.end(), earlier);
    rows.erase(std::unique(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.t == b.t; }), rows.end());
    history.Restore(std::span<const metrics::Sample>(rows.data(), rows.size()));
}

// A day's file a piece at a time, so that a month takes no more memory than a piece.
std::size_t ReadDay(int fd, metrics::History& history, std::vector<metrics::Sample>& rows, char* buffer) {
    std::size_t read = 0, held = 0;  // held: the start of a line that the last piece cut
    for (;;) {
        const ssize_t n = ::read(fd, buffer + held, kReadPiece - held);
        if (n < 0 && errno == EINTR) continue;
        // Whatever follows the last line end at the end is a row the writer never finished.
        if (n <= 0) break;
        const std::size_t size = held + static_cast<std::size_t>(n);
        rows.clear();
        const std::size_t used = metrics::ReadCsvRows(std::string_view(buffer, size), rows);
        RestorePiece(history, rows);
        read += rows.size();
        held = size - used;
        // No row is that long: what is held is none.
        if (held == kReadPiece) held = 0;
        std::copy(buffer + used, buffer + used + held, buffer);
    }
    return read;
}

}  // namespace

Reloaded Reload(const Directory& directory, metrics::History& history, Day today, int keep) {
    std::vector<metrics::Sample> rows;
    rows.reserve(kReadPiece / 32);
    auto buffer = std::make_unique_for_overwrite<char[]>(kReadPiece);
    Reloaded read;
    for (Day day : DaysToLoad(directory.Days(), today, keep)) {
        UniqueFd fd = directory.OpenToRead(day);
        if (!fd) continue;
        read.rows += ReadDay(fd.Get(), history, rows, buffer.get());
        ++read.days;
    }
    return read;
}

}  // namespace skv::logbook
