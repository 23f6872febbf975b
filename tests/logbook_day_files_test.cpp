// The log's files: their names, which days are kept and read back, and rows written whole into
// the right day's file whatever the disk does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "file_size_limit.h"
#include "logbook/day_files.h"
#include "platform_testing.h"

namespace {

namespace fs = std::filesystem;
using skv::logbook::Day;

// Checks the log's files at two levels. The naming and retention functions get plain day numbers
// and touch no disk, so one fixed day serves as today whatever the machine's date is. The writer
// and the directory work on a real temporary directory that the fixture clears and opens first;
// the tests then add rows or files, read the bytes back and compare the log lines exactly. Taking
// the log lines also empties them, so a message told twice shows up as a difference.
constexpr Day kToday = 20822;  // 2027-01-04

// A file that does not exist gives an empty string, just as an empty one does, so a match with a
// non-empty expected text also proves that the file is there.
std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Both ends are included: Range(kToday - 30, kToday) is 31 days, the number kept in the tests
// below. The days ascend, and a from after to gives none.
std::vector<Day> Range(Day from, Day to) {
    std::vector<Day> days;
    for (Day d = from; d <= to; ++d) days.push_back(d);
    return days;
}

// Joins without sorting, so callers put the older range first to keep the list ascending.
std::vector<Day> operator+(std::vector<Day> a, const std::vector<Day>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(DayFileNames, NameTheUtcDayAndNothingElseIsOne) {
    EXPECT_EQ(skv::logbook::FileNameOf(0), "1970-01-01.csv");
    EXPECT_EQ(skv::logbook::FileNameOf(kToday), "2027-01-04.csv");
    EXPECT_EQ(skv::logbook::DayOfFileName("2027-01-04.csv"), kToday);
    // Day 19723 is 2024-01-01, and 59 days on is the leap day. The same date in 2023 is refused
    // below.
    EXPECT_EQ(skv::logbook::DayOfFileName("2024-02-29.csv"), 19782);
    // Near misses: dates the calendar does not have, a missing zero, the wrong case, something
    // before or after the name, other separators.
    for (const char* other : {"2023-02-29.csv", "2027-13-01.csv", "2027-01-00.csv", "2027-1-04.csv", "2027-01-04.CSV",
                              "2027-01-04.csv~", ".2027-01-04.csv", "x027-01-04.csv", "2027_01_04.csv", "lock"})
        EXPECT_EQ(skv::logbook::DayOfFileName(other), std::nullopt) << other;
    // The change of day at 00:00:00 UTC.
    EXPECT_EQ(skv::logbook::DayOf(kToday * 86400 - 1), kToday - 1);
    EXPECT_EQ(skv::logbook::DayOf(kToday * 86400), kToday);
    EXPECT_EQ(skv::logbook::DayOf(kToday * 86400 + 86399), kToday);
}

TEST(DayFileRetention, GoesByTheHostsDateAndNeverBelowTheDaysKept) {
    // Files are counted, not aged. With the host clock 3650 days ahead, all 41 files are far older
    // than a month, yet the newest 31 stay and ten go.
    struct Case {
        const char* name;
        std::vector<Day> present;
        // The host's date. Days after it neither go nor count towards the 31: with 31 good days
        // and 41 far ahead, 72 files in all, nothing is removed.
        Day today;
        // The day being written is exempt even when it is the oldest. In the last case 33 files
        // are two too many, but kToday - 32 is open, so only kToday - 31 goes and no newer day is
        // taken instead.
        std::optional<Day> open;
        std::vector<Day> gone;
    } cases[] = {
        {"a month and two days", Range(kToday - 32, kToday), kToday, kToday, {kToday - 32, kToday - 31}},
        {"the month exactly", Range(kToday - 30, kToday), kToday, kToday, {}},
        {"back after a long stop: old days stay until new ones stand in", Range(kToday - 100, kToday - 71) + Range(kToday, kToday),
         kToday, kToday, {}},
        {"and one goes for each new day", Range(kToday - 100, kToday - 71) + Range(kToday - 1, kToday), kToday, kToday,
         {kToday - 100}},
        {"after the stop, once a month is new", Range(kToday - 100, kToday - 99) + Range(kToday - 30, kToday), kToday, kToday,
         {kToday - 100, kToday - 99}},
        {"a receiver far in the future writes days no one removes", Range(kToday - 30, kToday) + Range(kToday + 7000, kToday + 7040),
         kToday, kToday + 7040, {}},
        {"a receiver weeks behind: its day goes, the good ones stay", Range(kToday - 7168, kToday - 7168) + Range(kToday - 30, kToday),
         kToday, kToday, {kToday - 7168}},
        {"a host clock years ahead keeps a month of files", Range(kToday - 40, kToday), kToday + 3650, kToday,
         Range(kToday - 40, kToday - 31)},
        {"the file being written stays", Range(kToday - 32, kToday), kToday, kToday - 32, {kToday - 31}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(skv::logbook::DaysToRemove(c.present, c.today, 31, c.open), c.gone);
    }
}

TEST(DayFileRetention, TheDaysReadBackAreTheNewestUpToTomorrow) {
    EXPECT_EQ(skv::logbook::DaysToLoad(Range(kToday - 40, kToday), kToday, 31), Range(kToday - 30, kToday));
    // Tomorrow is let in, so rows from a receiver that passes midnight a little before the host
    // does are read back too.
    EXPECT_EQ(skv::logbook::DaysToLoad(Range(kToday - 3, kToday + 1), kToday, 31), Range(kToday - 3, kToday + 1));
    // Only four good days are there, so the two far ahead are left out for their date and not for
    // want of room.
    EXPECT_EQ(skv::logbook::DaysToLoad(Range(kToday - 3, kToday) + Range(kToday + 700, kToday + 701), kToday, 31),
              Range(kToday - 3, kToday));
    EXPECT_EQ(skv::logbook::DaysToLoad({}, kToday, 31), std::vector<Day>{});
}

// The process id keeps test processes that run at the same time apart. Tests within one process
// share the path, so it is cleared both before and after each.
class DayFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) / ("day-files-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        skv::testing::TakeLogLines();
        // Neither dir_ nor log exists at this point, so Open has to make both levels. If it fails,
        // the fatal assertion keeps the test body from running.
        ASSERT_TRUE(directory_.Open((dir_ / "log").string()));  // made when missing
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path File(Day day) const { return dir_ / "log" / skv::logbook::FileNameOf(day); }

    fs::path dir_;
    skv::logbook::Directory directory_;
};

TEST_F(DayFiles, EachRowGoesToItsDaysFileUnderOneHeader) {
    skv::logbook::DayWriter writer(directory_, "h\n");
    EXPECT_TRUE(writer.Append(kToday, "a\n"));
    EXPECT_TRUE(writer.Append(kToday, "b\n"));
    EXPECT_TRUE(writer.Append(kToday + 1, "c\n"));
    EXPECT_TRUE(writer.Append(kToday, "d\n"));  // a receiver back in time: its day's file again
    EXPECT_EQ(Slurp(File(kToday)), "h\na\nb\nd\n");
    EXPECT_EQ(Slurp(File(kToday + 1)), "h\nc\n");
    EXPECT_EQ(directory_.Days(), (std::vector<Day>{kToday, kToday + 1}));
    EXPECT_EQ(skv::testing::TakeLogLines(), "");
}

// A run killed halfway through a row left it torn: the next row starts on a line of its own.
TEST_F(DayFiles, AfterATornRowTheNextStartsOnANewLine) {
    // The temporary stream closes at the end of this statement, so the torn text is in the file
    // before the writer opens it.
    std::ofstream(File(kToday)) << "h\na\nb,1,2";
    skv::logbook::DayWriter writer(directory_, "h\n");
    EXPECT_TRUE(writer.Append(kToday, "c\n"));
    EXPECT_EQ(Slurp(File(kToday)), "h\na\nb,1,2\nc\n");
}

// A disk that fills up (here a file size limit): one line, the monitor goes on, and once rows
// can be written again (the next day's file), one line more.
TEST_F(DayFiles, AFullDiskIsToldOnceAndAgainWhenItCanWrite) {
    skv::logbook::DayWriter writer(directory_, "header\n");
    ASSERT_TRUE(writer.Append(kToday, "0123456789\n"));
    // The header's 7 bytes and the first row's 11 make 18, which leaves 6 under the limit. The
    // next day's file needs only 7 + 9 = 16, so it fits.
    FileSizeLimit full(24);
    ASSERT_TRUE(full.ok());
    // The results are held until the limit is lifted, so what gtest prints about a failure is not
    // written under it.
    const bool cut = writer.Append(kToday, "abcdefghij\n");  // 6 of its 11 bytes fit
    const bool lost = writer.Append(kToday, "lost\n");
    const bool next = writer.Append(kToday + 1, "next day\n");
    full.Lift();
    const bool again = writer.Append(kToday, "again\n");
    EXPECT_FALSE(cut);
    EXPECT_FALSE(lost);
    EXPECT_TRUE(next);
    EXPECT_TRUE(again);
    // The cut row keeps its six bytes, nothing of the lost row got in, and the next row first ends
    // the torn line.
    EXPECT_EQ(Slurp(File(kToday)), "header\n0123456789\nabcdef\nagain\n");
    EXPECT_EQ(Slurp(File(kToday + 1)), "header\nnext day\n");
    const std::string where = (dir_ / "log").string();
    // The cut row brings the first line and the next day's row the second; the lost row and the
    // last one add nothing.
    EXPECT_EQ(skv::testing::TakeLogLines(),
              "skelvorin: cannot write the receiver's log in " + where +
                  ": File too large; the monitor runs on, and its rows are lost until the log can be written again\n"
                  "skelvorin: the receiver's log in " + where + " is written again\n");
}

// A day's file that cannot be opened (a read-only disk; here a directory stands in its place) is
// told once however many rows come, and once more when a row is written again.
TEST_F(DayFiles, AFileThatCannotBeOpenedIsToldOnceAndAgainWhenItCan) {
    fs::create_directory(File(kToday));
    skv::logbook::DayWriter writer(directory_, "h\n");
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(writer.Append(kToday, "lost\n"));
    // The directory is empty, so remove takes it away. The writer has to try the name again after
    // its failures, and the new file then gets its header.
    fs::remove(File(kToday));
    EXPECT_TRUE(writer.Append(kToday, "a\n"));
    EXPECT_TRUE(writer.Append(kToday, "b\n"));
    EXPECT_EQ(Slurp(File(kToday)), "h\na\nb\n");
    const std::string where = (dir_ / "log").string();
    EXPECT_EQ(skv::testing::TakeLogLines(),
              "skelvorin: cannot write the receiver's log in " + where +
                  ": 2027-01-04.csv: it is a directory, not a regular file; the monitor runs on, and its rows are lost until the log can be "
                  "written again\n"
                  "skelvorin: the receiver's log in " + where + " is written again\n");
}

TEST_F(DayFiles, OnlyTheUsersOwnFilesAreWrittenReadOrRemoved) {
    // The target lies beside the log directory, so its text would show a write that went through a
    // link.
    const fs::path elsewhere = dir_ / "elsewhere";
    std::ofstream(elsewhere) << "keep";
    fs::create_symlink(elsewhere, File(kToday));
    fs::create_symlink(elsewhere, File(kToday - 40));
    skv::logbook::DayWriter writer(directory_, "h\n");
    EXPECT_FALSE(writer.Append(kToday, "a\n"));
    EXPECT_FALSE(writer.Append(kToday, "b\n"));
    EXPECT_FALSE(directory_.OpenToRead(kToday));
    EXPECT_FALSE(directory_.Remove(kToday - 40));
    EXPECT_EQ(Slurp(elsewhere), "keep");
    EXPECT_TRUE(fs::is_symlink(File(kToday - 40)));
    // Two refused rows make one line, and the refused read and removal add none.
    EXPECT_EQ(skv::testing::TakeLogLines(), "skelvorin: cannot write the receiver's log in " + (dir_ / "log").string() +
                                                ": 2027-01-04.csv: it is a symbolic link; the monitor runs on, and its rows "
                                                "are lost until the log can be written again\n");
    // A regular file one day older is removed, so the refusal above came from the link and not
    // from the day.
    std::ofstream(File(kToday - 41)) << "h\n";
    EXPECT_TRUE(directory_.Remove(kToday - 41));
    EXPECT_FALSE(fs::exists(File(kToday - 41)));
}

// Two monitors given the same directory: the second keeps no log rather than mixing rows in.
TEST_F(DayFiles, ASecondMonitorLeavesTheDirectoryToTheFirst) {
    // Both directories are open in one process, so the claim has to hold between two objects and
    // not only between two processes.
    skv::logbook::Directory second;
    EXPECT_FALSE(second.Open((dir_ / "log").string()));
    EXPECT_EQ(skv::testing::TakeLogLines(), "skelvorin: cannot keep the receiver's log in " + (dir_ / "log").string() +
                                                ": another monitor keeps its log there; no log\n");
}

}  // namespace
