// The receiver's log on disk: one file a UTC day, DIR/YYYY-MM-DD.csv, a header line and one row
// a second, each row handed to the kernel whole in one write. Only the files of the process's
// own user are read, written or removed, and never through a symbolic link.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/line_file.h"
#include "core/unique_fd.h"

namespace skv::logbook {

// Days since 1970-01-01 UTC.
using Day = long long;
Day DayOf(std::int64_t unixSecond);
std::string FileNameOf(Day day);
// The day a file's name gives when it is one of the log's: "2027-01-04.csv", nothing else.
std::optional<Day> DayOfFileName(std::string_view name);

// A day's file grows to this at most: a row a second is 5 to 6 MB, the widest values make 9.
inline constexpr std::int64_t kMaxDayFileBytes = 16 << 20;

// The days the log keeps. A day file goes once it is `keep` days or more before `today` (the
// host's date) and as many days after it, up to today, have files of their own: neither a wrong
// date from the receiver (its rows' days) nor a host clock set wrong alone removes a good day.
// The file being written is never removed.
std::vector<Day> DaysToRemove(const std::vector<Day>& present, Day today, int keep, std::optional<Day> open);
// The days read back at start: the newest `keep` up to tomorrow (a receiver a little ahead of
// the host at midnight), oldest first.
std::vector<Day> DaysToLoad(const std::vector<Day>& present, Day today, int keep);

class Directory {
public:
    // Opens the directory, making it when missing, and takes it for this process alone: a
    // second monitor given the same directory leaves it to the first. False after one line.
    bool Open(const std::string& path);
    const std::string& path() const { return path_; }
    int fd() const { return fd_.Get(); }

    // The day files present, ascending.
    std::vector<Day> Days() const;
    // One of the log's files, when it is the user's own regular file.
    bool Remove(Day day) const;
    UniqueFd OpenToRead(Day day) const;

private:
    std::string path_;
    UniqueFd fd_;
};

class DayWriter {
public:
    // `header` starts every new file.
    DayWriter(const Directory& directory, std::string header);

    // One whole row (ending in its line end) to the file of `day`, which is opened, and made
    // with its header, when the last row went to another day. False when it did not reach the
    // file; the first failure is told in one line, and the first row written after it in one more.
    bool Append(Day day, std::string_view row);
    // To the disk, when anything was written since the last time (called once a minute, on a
    // change of file and at the end).
    void Sync();
    std::optional<Day> OpenDay() const { return day_; }

private:
    bool OpenDayFile(Day day);

    const Directory& directory_;
    std::string header_;
    LineFile file_;
    UniqueFd fd_;
    std::optional<Day> day_;
    std::int64_t size_ = 0;
    bool unsynced_ = false;
};

}  // namespace skv::logbook
