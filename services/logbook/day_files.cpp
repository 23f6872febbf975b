/*
 * Maps UTC days to file names and back, decides from the list of days present which to delete and
 * which to load, and does the file work under one locked directory descriptor. Directory::Open
 * must succeed before the other calls, since they resolve names relative to that descriptor.
 * DayWriter holds one day's file open at a time: Append changes files when a row's day differs,
 * writes the header into an empty file and marks the data unsynced until Sync. A failed open
 * leaves no day set, so the next row tries again.
 */
#include "logbook/day_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/log.h"
#include "core/own_file.h"

namespace skv::logbook {
namespace {

// The terminating zero of the literal is not counted: 14 characters.
constexpr std::size_t kNameLength = sizeof "YYYY-MM-DD.csv" - 1;

// A symbolic link, a directory or another user's file fails this test, provided the caller's stat
// did not follow links.
bool OwnRegularFile(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == ::geteuid(); }

}  // namespace

Day DayOf(std::int64_t unixSecond) {
    using namespace std::chrono;
    // floor, not integer division, so that seconds before 1970 fall on the right day: 86399 gives
    // 0, 86400 gives 1 and -1 gives -1.
    return floor<days>(sys_seconds{seconds{unixSecond}}).time_since_epoch().count();
}

std::string FileNameOf(Day day) {
    using namespace std::chrono;
    const year_month_day date{sys_days{days{day}}};
    char name[32];
    std::snprintf(name, sizeof name, "%04d-%02u-%02u.csv", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return name;
}

std::optional<Day> DayOfFileName(std::string_view name) {
    // The length is tested first; the fixed positions read after it, here and in number(), rely on
    // it.
    if (name.size() != kNameLength || name.substr(10) != ".csv" || name[4] != '-' || name[7] != '-') return std::nullopt;
    auto number = [&](std::size_t at, std::size_t length) {
        int v = 0;
        for (std::size_t i = at; i < at + length; ++i) {
            // -1 marks a non-digit, which a parsed number can never be; signs and blanks are
            // refused this way too.
            if (name[i] < '0' || name[i] > '9') return -1;
            v = v * 10 + (name[i] - '0');
        }
        return v;
    };
    const int y = number(0, 4), m = number(5, 2), d = number(8, 2);
    if (y < 0 || m < 0 || d < 0) return std::nullopt;
    using namespace std::chrono;
    const year_month_day date{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
    // Digits alone do not make a date: 2027-02-29 gets this far and is refused here, as 2027 is no
    // leap year.
    if (!date.ok()) return std::nullopt;
    return sys_days{date}.time_since_epoch().count();
}

std::vector<Day> DaysToRemove(const std::vector<Day>& present, Day today, int keep, std::optional<Day> open) {
    std::vector<Day> days = present;
    std::sort(days.begin(), days.end());
    // Files dated after today are left out of the count of newer days, so rows with a date far
    // ahead cannot push good days out.
    const auto upToToday = std::upper_bound(days.begin(), days.end(), today);
    std::vector<Day> gone;
    for (auto it = days.begin(); it != days.end() && *it <= today - keep; ++it) {
        if (open && *it == *open) continue;
        // Counts the files after this one up to today. With keep 3, today 100 and files 95 to 100,
        // day 97 has three after it and goes, while 98 is too recent for the loop. With only 95,
        // 99 and 100 present, 95 has two after it and stays.
        if (upToToday - (it + 1) >= keep) gone.push_back(*it);
    }
    return gone;
}

std::vector<Day> DaysToLoad(const std::vector<Day>& present, Day today, int keep) {
    std::vector<Day> days = present;
    std::sort(days.begin(), days.end());
    // Later dates go before the count is cut, or they would take the places of real days: with
    // keep 3, today 100 and files 97 to 103, what is left is 97 to 101, and 99 to 101 are loaded.
    days.erase(std::upper_bound(days.begin(), days.end(), today + 1), days.end());
    if (days.size() > static_cast<std::size_t>(keep)) days.erase(days.begin(), days.end() - keep);
    return days;
}

bool Directory::Open(const std::string& path) {
    path_ = path;
    std::error_code error;
    // The error is not looked at here: if the directory could not be made, the open below fails
    // and reports it.
    std::filesystem::create_directories(path, error);
    fd_ = UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd_) {
        log::Line(log::Priority::Warning, "skelvorin: cannot keep the receiver's log in " + log::Shown(path) + ": " +
                                              std::strerror(errno) + "; no log");
        return false;
    }
    // The lock belongs to the open descriptor and lasts as long as fd_ stays open. LOCK_NB makes a
    // second holder fail at once instead of waiting for the first to end.
    if (::flock(fd_.Get(), LOCK_EX | LOCK_NB) != 0) {
        const bool taken = errno == EWOULDBLOCK;
        log::Line(log::Priority::Warning, "skelvorin: cannot keep the receiver's log in " + log::Shown(path) + ": " +
                                              (taken ? std::string("another monitor keeps its log there") : std::strerror(errno)) +
                                              "; no log");
        fd_.Reset();
        return false;
    }
    return true;
}

std::vector<Day> Directory::Days() const {
    std::vector<Day> days;
    // A descriptor of its own: closedir closes it.
    DIR* listing = ::fdopendir(::openat(fd_.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A directory that cannot be listed counts as empty, so nothing is removed or loaded because
    // of it.
    if (!listing) return days;
    while (const dirent* entry = ::readdir(listing))
        if (auto day = DayOfFileName(entry->d_name)) days.push_back(*day);
    ::closedir(listing);
    std::sort(days.begin(), days.end());
    return days;
}

bool Directory::Remove(Day day) const {
    const std::string name = FileNameOf(day);
    struct stat st {};
    // The link itself is examined, not its target, so a symbolic link with a day's name is left
    // alone.
    if (::fstatat(fd_.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !OwnRegularFile(st)) return false;
    return ::unlinkat(fd_.Get(), name.c_str(), 0) == 0;
}

UniqueFd Directory::OpenToRead(Day day) const {
    UniqueFd fd(::openat(fd_.Get(), FileNameOf(day).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    // The check is made on the opened descriptor, so it holds for the very file that will be read.
    // The caller gets an empty descriptor on failure.
    if (fd && (::fstat(fd.Get(), &st) != 0 || !OwnRegularFile(st))) fd.Reset();
    return fd;
}

// Keeps a reference to the directory, which must outlive the writer.
DayWriter::DayWriter(const Directory& directory, std::string header)
    : directory_(directory),
      header_(std::move(header)),
      file_("the receiver's log in " + log::Shown(directory.path()),
            "the monitor runs on, and its rows are lost until the log can be written again") {}

bool DayWriter::OpenDayFile(Day day) {
    if (fd_) {
        // Sync works on fd_, so it has to come before the descriptor is closed.
        Sync();
        fd_.Reset();
        file_.Attach(-1, false);
        day_.reset();
    }
    std::string why;
    fd_ = OpenOwnFile(directory_.fd(), FileNameOf(day).c_str(), O_RDWR | O_APPEND, why);
    struct stat st {};
    if (fd_ && ::fstat(fd_.Get(), &st) != 0) why = std::strerror(errno);
    if (!why.empty()) {
        file_.Fail(FileNameOf(day) + ": " + why);
        fd_.Reset();
        return false;
    }
    day_ = day;
    // A file left by an earlier run is continued: its size counts towards the limit, and a size of
    // 0 makes Append write the header.
    size_ = st.st_size;
    file_.Attach(fd_.Get(), LineFile::EndsTorn(fd_.Get()));
    return true;
}

bool DayWriter::Append(Day day, std::string_view row) {
    if (day_ != day && !OpenDayFile(day)) return false;
    if (size_ == 0) {
        // When the header fails, size_ stays 0, so the next row tries the header again before any
        // row goes in.
        if (!file_.Write(header_)) return false;
        size_ = static_cast<std::int64_t>(header_.size());
        // The new file's name, too, should outlive a power cut.
        ::fsync(directory_.fd());
    }
    // Tested before the write, so a row is refused whole rather than cut at the limit. The file
    // stays open, and a row of another day moves on to its own file.
    if (size_ + static_cast<std::int64_t>(row.size()) + 1 > kMaxDayFileBytes) {
        file_.Fail(FileNameOf(day) + ": it holds all a day's file may (" + std::to_string(kMaxDayFileBytes >> 20) + " MiB)");
        return false;
    }
    if (!file_.Write(row)) return false;
    size_ += static_cast<std::int64_t>(row.size()) + 1;
    unsynced_ = true;
    return true;
}

void DayWriter::Sync() {
    if (fd_ && unsynced_) ::fdatasync(fd_.Get());
    unsynced_ = false;
}

}  // namespace skv::logbook
