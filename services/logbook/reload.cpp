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

// One day's rows, in the order of their seconds; of a second written twice (a receiver that said
// it twice) the later row.
void ReadDay(int fd, std::vector<metrics::Sample>& rows, std::unique_ptr<char[]>& buffer) {
    rows.clear();
    std::size_t held = 0;  // the start of a line that the last piece cut
    for (;;) {
        const ssize_t n = ::read(fd, buffer.get() + held, kReadPiece - held);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const std::size_t size = held + static_cast<std::size_t>(n);
        const std::size_t used = metrics::ReadCsvRows(std::string_view(buffer.get(), size), rows);
        held = size - used;
        // No line is that long: what is held is no row.
        if (held == kReadPiece) held = 0;
        std::copy(buffer.get() + used, buffer.get() + used + held, buffer.get());
    }
    // Whatever follows the last line end is a row the writer never finished.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.t < b.t; });
    auto last = std::unique(rows.rbegin(), rows.rend(), [](const auto& a, const auto& b) { return a.t == b.t; });
    rows.erase(rows.begin(), last.base());
}

}  // namespace

Reloaded Reload(const Directory& directory, metrics::History& history, Day today, int keep) {
    std::vector<metrics::Sample> rows;
    auto buffer = std::make_unique_for_overwrite<char[]>(kReadPiece);
    Reloaded read;
    for (Day day : DaysToLoad(directory.Days(), today, keep)) {
        UniqueFd fd = directory.OpenToRead(day);
        if (!fd) continue;
        ReadDay(fd.Get(), rows, buffer);
        history.Restore(std::span<const metrics::Sample>(rows.data(), rows.size()));
        read.rows += rows.size();
        ++read.days;
    }
    return read;
}

}  // namespace skv::logbook
