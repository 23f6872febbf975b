/*
 * Checks the clock behind the platform's time calls: reading, setting, sleeping and counting
 * ticks. The Clock fixture starts each of its tests on a frozen virtual clock and afterwards puts
 * back a running one at the host's time, so tests can set any time without moving the host's
 * clock. Make builds the times, Show turns them into text for comparison, and Millis turns them
 * into numbers for differences. What a set leaves behind is read back through the clock itself,
 * LastSet, the log lines and the trace file.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform.h"
#include "platform_testing.h"
#include "time/clock.h"

namespace {

// Fields are stored unchecked, so tests can build impossible times on purpose. The day of the week
// is not worked out: it stays 0 unless given.
SYSTEMTIME Make(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0, int dow = 0) {
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(y);
    t.wMonth = static_cast<WORD>(mo);
    t.wDayOfWeek = static_cast<WORD>(dow);
    t.wDay = static_cast<WORD>(d);
    t.wHour = static_cast<WORD>(h);
    t.wMinute = static_cast<WORD>(mi);
    t.wSecond = static_cast<WORD>(s);
    t.wMilliseconds = static_cast<WORD>(ms);
    return t;
}

std::string Show(const SYSTEMTIME& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u dow %u", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, t.wMilliseconds, t.wDayOfWeek);
    return text;
}

long long Millis(const SYSTEMTIME& t) {
    using namespace std::chrono;
    sys_days date{year(t.wYear) / month(t.wMonth) / day(t.wDay)};
    return duration_cast<milliseconds>(date.time_since_epoch()).count() +
           ((t.wHour * 60LL + t.wMinute) * 60 + t.wSecond) * 1000 + t.wMilliseconds;
}

long long HostMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

SYSTEMTIME Now() {
    SYSTEMTIME t;
    GetSystemTime(&t);
    return t;
}

class Clock : public ::testing::Test {
protected:
    void SetUp() override {
        skv::testing::UseVirtualClock(Make(2024, 12, 21, 12, 34, 10, 500), true);
        skv::testing::TakeDebugOutput();
    }
    void TearDown() override {
        skv::testing::StopTrace();
        // Back to how the test library starts every process.
        skv::testing::UseVirtualClock(skv::clock::FromMillis(HostMillis()), false);
    }
};

TEST_F(Clock, AFrozenClockReadsBackEveryFieldWithTheDayOfTheWeek) {
    // The times are set with day of the week 0, so the day read back must have been worked out
    // from the date. 2000 is a leap year and 1900 is not, and 1601 and 30827 are the first and
    // last years accepted.
    struct Case {
        SYSTEMTIME time;
        int dow;
    } cases[] = {
        {Make(2024, 12, 21, 12, 34, 10, 500), 6},
        {Make(2000, 2, 29, 23, 59, 59, 999), 2},
        {Make(1900, 3, 1), 4},
        {Make(1970, 1, 1), 4},
        {Make(1601, 1, 1), 1},
        {Make(2038, 1, 19, 3, 14, 8), 2},
        {Make(30827, 12, 31, 23, 59, 59, 999), 5},
    };
    for (const Case& c : cases) {
        skv::testing::UseVirtualClock(c.time, true);
        SYSTEMTIME want = c.time;
        want.wDayOfWeek = static_cast<WORD>(c.dow);
        EXPECT_EQ(Show(Now()), Show(want));
        Sleep(5);
        EXPECT_EQ(Show(Now()), Show(want)) << "a frozen clock moved";
    }
}

TEST_F(Clock, ARunningClockRunsFromWhereItWasSet) {
    // Starts 100 ms before midnight, so a sleep of 120 ms must carry the clock into 1 July.
    SYSTEMTIME start = Make(2010, 6, 30, 23, 59, 59, 900);
    skv::testing::UseVirtualClock(start, false);
    Sleep(120);
    long long elapsed = Millis(Now()) - Millis(start);
    EXPECT_GE(elapsed, 120);
    // The upper bound is wide because a busy machine may wake the test late. Only the lower bound
    // is exact.
    EXPECT_LT(elapsed, 15000);
    EXPECT_EQ(Now().wMonth, 7);  // ran over midnight into July

    // Setting a running clock must not stop it: it goes on from the new time.
    ASSERT_TRUE(SetSystemTime(&start));
    Sleep(30);
    elapsed = Millis(Now()) - Millis(start);
    EXPECT_GE(elapsed, 30);
    EXPECT_LT(elapsed, 15000);
}

TEST_F(Clock, SetSystemTimeSetsTheVirtualClockAndIgnoresTheDayOfTheWeek) {
    std::string path = ::testing::TempDir() + "time_test_settime.jsonl";
    // Removes what an earlier run may have left, so that only lines from this run are compared.
    std::remove(path.c_str());
    ASSERT_TRUE(skv::testing::TraceTo(path));
    long long hostBefore = HostMillis();

    SYSTEMTIME wanted = Make(1999, 12, 31, 23, 59, 58, 100, 3);  // really a Friday
    EXPECT_TRUE(SetSystemTime(&wanted));
    // The set was given 3, but the clock must read back 5, the day that belongs to the date.
    wanted.wDayOfWeek = 5;
    EXPECT_EQ(Show(Now()), Show(wanted));
    EXPECT_EQ(Show(skv::testing::ReadVirtualClock()), Show(wanted));
    EXPECT_EQ(skv::testing::VirtualClockSetCount(), 1);

    SYSTEMTIME bad = Make(2023, 2, 29, 1, 2, 3, 4, 9);
    EXPECT_FALSE(SetSystemTime(&bad));
    // The refused set must not raise the count.
    EXPECT_EQ(skv::testing::VirtualClockSetCount(), 1);

    // The host's clock did not follow.
    long long hostAfter = HostMillis();
    EXPECT_GE(hostAfter, hostBefore);
    EXPECT_LT(hostAfter - hostBefore, 15000);

    skv::testing::StopTrace();
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The trace keeps each record as it was passed, wrong weekday included, and also holds the
    // refused set, marked as not ok.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         R"({"ev":"settime","time":"1999-12-31T23:59:58.100","dow":3,"ok":true})",
                         R"({"ev":"settime","time":"2023-02-29T01:02:03.004","dow":9,"ok":false})",
                     }));
    std::remove(path.c_str());
}

TEST_F(Clock, SetSystemTimeRejectsRecordsThatAreNoRealTime) {
    // Each entry breaks a single rule, mostly by one step: the year before the first and after the
    // last, day 31 in April, 29 February outside a leap year, hour 24, and millisecond 1000.
    const SYSTEMTIME invalid[] = {
        Make(1600, 12, 31),         Make(30828, 1, 1),         Make(2024, 0, 1),         Make(2024, 13, 1),
        Make(2024, 1, 0),           Make(2024, 1, 32),         Make(2024, 4, 31),        Make(2023, 2, 29),
        Make(1900, 2, 29),          Make(2024, 1, 1, 24),      Make(2024, 1, 1, 0, 60),  Make(2024, 1, 1, 0, 0, 60),
        Make(2024, 1, 1, 0, 0, 0, 1000),
    };
    SYSTEMTIME before = Now();
    for (const SYSTEMTIME& t : invalid) {
        SetLastError(0);
        EXPECT_FALSE(SetSystemTime(&t)) << Show(t);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    EXPECT_FALSE(SetSystemTime(nullptr));
    EXPECT_EQ(Show(Now()), Show(before));
    EXPECT_EQ(skv::testing::VirtualClockSetCount(), 0);

    // The second entry has 99 as its day of the week and must still be accepted, because that
    // field is ignored.
    const SYSTEMTIME valid[] = {
        Make(2000, 2, 29), Make(2024, 2, 29, 0, 0, 0, 0, 99), Make(1601, 1, 1), Make(30827, 12, 31, 23, 59, 59, 999),
        Make(2024, 12, 31, 23, 59, 59, 999),
    };
    for (const SYSTEMTIME& t : valid) EXPECT_TRUE(SetSystemTime(&t)) << Show(t);
    EXPECT_EQ(skv::testing::VirtualClockSetCount(), static_cast<int>(std::size(valid)));
}

TEST_F(Clock, TheClockHoldsAtTheLastDateItCanShow) {
    // One more millisecond would begin the year 30828, so after the sleep the running clock must
    // still show this time.
    SYSTEMTIME last = Make(30827, 12, 31, 23, 59, 59, 999, 5);
    skv::testing::UseVirtualClock(last, false);
    Sleep(20);
    EXPECT_EQ(Show(Now()), Show(last));
}

// Stand-ins for the kernel on the host-clock path.
long long g_hostSetTo = 0;
int g_hostSets = 0;
// A setter takes milliseconds since 1970 and returns 0 or an errno value. EPERM has to reach the
// caller as ERROR_ACCESS_DENIED.
int RefuseLikeWithoutCapSysTime(long long) {
    ++g_hostSets;
    return EPERM;
}
int Accept(long long ms) {
    ++g_hostSets;
    g_hostSetTo = ms;
    return 0;
}

TEST_F(Clock, TheHostClockPathReportsARefusalOnce) {
    g_hostSets = 0;
    skv::testing::UseHostClockSetBy(RefuseLikeWithoutCapSysTime);
    EXPECT_LT(std::llabs(Millis(Now()) - HostMillis()), 15000) << "reads the host's clock";
    // Drops earlier lines, so that what is taken later comes from the two refused sets alone.
    skv::testing::TakeLogLines();

    SYSTEMTIME t = Make(2024, 12, 21, 12, 34, 10, 100);
    SetLastError(0);
    EXPECT_FALSE(SetSystemTime(&t));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    auto refused = skv::clock::LastSet();
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok);
    // The time asked for is recorded even though the set was refused.
    EXPECT_EQ(refused->after, Millis(t));
    EXPECT_FALSE(SetSystemTime(&t));
    EXPECT_EQ(g_hostSets, 2);
    std::string said = skv::testing::TakeLogLines();
    EXPECT_NE(said.find("may not set the system clock (it needs CAP_SYS_TIME"), std::string::npos) << said;
    // The first newline is also the last character, so the text is a single line although two sets
    // were refused.
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line, the first time only";

    skv::testing::UseHostClockSetBy(Accept);
    long long before = HostMillis();
    EXPECT_TRUE(SetSystemTime(&t));
    EXPECT_EQ(g_hostSetTo, Millis(t));
    auto set = skv::clock::LastSet();
    ASSERT_TRUE(set);
    EXPECT_TRUE(set->ok);
    EXPECT_GE(set->before, before);
    EXPECT_LT(set->before, before + 15000);
    said = skv::testing::TakeLogLines();
    EXPECT_NE(said.find("skelvorin: set the system clock from "), std::string::npos) << said;
    // The step is negative because the time set lies before the host's present time, which this
    // check relies on.
    EXPECT_NE(said.find(" to 2024-12-21 12:34:10.100 UTC, a step of -"), std::string::npos) << said;
}

// Every set leaves one line with the clock's time before, the time set and the step between.
TEST_F(Clock, EverySetSaysFromWhatToWhat) {
    skv::testing::UseVirtualClock(Make(2027, 1, 15, 8, 30, 25, 123), true);
    // Earlier tests may have set the clock, so switching to a virtual one must also clear the
    // record of the last set.
    EXPECT_FALSE(skv::clock::LastSet()) << "nothing tried yet";
    skv::testing::TakeLogLines();
    // The clock is frozen, so the steps are exact: from 25.123 s to 10.100 s is -15.023 s, and the
    // second set starts precisely where the first ended, one day of 86400 s earlier.
    const struct {
        SYSTEMTIME to;
        const char* line;
    } sets[] = {
        {Make(2027, 1, 15, 8, 30, 10, 100),
         "skelvorin: set the virtual clock from 2027-01-15 08:30:25.123 to 2027-01-15 08:30:10.100 UTC, a step of -15.023 s\n"},
        {Make(2027, 1, 16, 8, 30, 10, 100),
         "skelvorin: set the virtual clock from 2027-01-15 08:30:10.100 to 2027-01-16 08:30:10.100 UTC, a step of +86400.000 s\n"},
    };
    for (const auto& s : sets) {
        long long before = Millis(skv::testing::ReadVirtualClock());
        ASSERT_TRUE(SetSystemTime(&s.to));
        EXPECT_EQ(skv::testing::TakeLogLines(), s.line);
        auto last = skv::clock::LastSet();
        ASSERT_TRUE(last);
        EXPECT_EQ(last->before, before);
        EXPECT_EQ(last->after, Millis(s.to));
        EXPECT_TRUE(last->ok);
    }
    SYSTEMTIME bad = Make(2023, 2, 29);
    EXPECT_FALSE(SetSystemTime(&bad));
    EXPECT_EQ(skv::clock::LastSet()->after, Millis(sets[1].to)) << "no real time is no attempt";
    EXPECT_EQ(skv::testing::TakeLogLines(), "");
}

// Does not use the fixture, so it sees the clock as the process started it or as the last TearDown
// left it.
TEST(ClockSafety, EveryTestProcessStartsOnARunningVirtualClock) {
    EXPECT_TRUE(skv::clock::IsVirtual());
    EXPECT_LT(std::llabs(Millis(Now()) - HostMillis()), 15000);
    skv::testing::UseHostClockSetBy(nullptr);  // refused: there is no way onto the host's clock
    EXPECT_TRUE(skv::clock::IsVirtual());
}

TEST(TickCount, RunsForwardInMilliseconds) {
    DWORD first = GetTickCount();
    Sleep(40);
    // Unsigned subtraction gives the right difference even if the 32-bit counter wraps to zero
    // between the two readings, as it does about every 49.7 days.
    DWORD elapsed = GetTickCount() - first;
    EXPECT_GE(elapsed, 40u);
    EXPECT_LT(elapsed, 15000u);
    Sleep(0);
}

}  // namespace
