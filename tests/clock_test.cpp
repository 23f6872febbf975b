#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "link/link.h"
#include "platform_testing.h"
#include "protocol/calendar.h"
#include "protocol/decode.h"
#include "trusted_receiver.h"
#include "wire_packets.h"

namespace {

using Bytes = std::vector<BYTE>;

struct Time {
    int year, month, day, hour, minute, second, milliseconds;
};

// The weekday is not derived from the date: 5 is Friday, right for 17 May 2024, and other dates
// carry it too unless a caller passes another.
SYSTEMTIME ToSystemTime(const Time& t, WORD dayOfWeek = 5) {
    return SYSTEMTIME{WORD(t.year), WORD(t.month), dayOfWeek, WORD(t.day), WORD(t.hour), WORD(t.minute),
                      WORD(t.second), WORD(t.milliseconds)};
}

// A decoded packet: the date already computed, multi-byte fields in host order.
Bytes DecodedPrimary(const Time& t, BYTE flags, SHORT utcOffset) {
    // Fields not written below stay zero, among them the time of week, so a test that cares about
    // one has to write it itself.
    Bytes p(PRIMARY_TIMING_LENGTH, 0);
    p[PTP_IDENTIFIER] = PACKET_ID_TIMING;
    p[PTP_SUBCODE] = PACKET_SUBCODE_PRIMARY_TIMING;
    std::memcpy(&p[PTP_UTC_OFFSET], &utcOffset, 2);
    p[PTP_TIMING_FLAGS] = flags;
    p[PTP_SECONDS] = BYTE(t.second);
    p[PTP_MINUTES] = BYTE(t.minute);
    p[PTP_HOURS] = BYTE(t.hour);
    p[PTP_DAY] = BYTE(t.day);
    p[PTP_MONTH] = BYTE(t.month);
    WORD year = WORD(t.year);
    std::memcpy(&p[PTP_YEAR], &year, 2);
    return p;
}

void ExpectTime(const SYSTEMTIME& got, const Time& t) {
    EXPECT_EQ(got.wYear, t.year);
    EXPECT_EQ(got.wMonth, t.month);
    EXPECT_EQ(got.wDay, t.day);
    EXPECT_EQ(got.wHour, t.hour);
    EXPECT_EQ(got.wMinute, t.minute);
    EXPECT_EQ(got.wSecond, t.second);
    EXPECT_EQ(got.wMilliseconds, t.milliseconds);
}

struct ClockCase {
    const char* name;
    Time system;  // the clock before the call
    Time packet;  // the packet's time of day and computed date
    BYTE flags;
    // Seconds by which GPS time leads UTC, subtracted when the flags lack UTC: 12:34:10 with 18
    // becomes 12:33:52, and 23:59:10 with -60 becomes 00:00:10 of the next day.
    SHORT utcOffset;
    bool set;
    Time after;  // the clock after a set
};

constexpr BYTE UTC = TIMING_FLAG_UTC;
constexpr BYTE GPS = 0;
constexpr Time kPacket{2024, 5, 17, 12, 34, 10, 0};
// What a set from kPacket leaves on the clock when the packet is in UTC: the same second, but with
// 100 ms.
constexpr Time kCorrected{2024, 5, 17, 12, 34, 10, 100};

class CorrectSystemClockTest : public ::testing::TestWithParam<ClockCase> {};

// For a packet at 12:34:10 UTC, a clock from 12:34:09.000 to 12:34:11.999 is left alone, while
// 12:34:08.999 and 12:34:12.000 are corrected. A different minute, hour or date alone also causes
// a set. For GPS time the window lies around the converted second, 12:33:51.000 to 12:33:53.999.
TEST_P(CorrectSystemClockTest, SetsOnlyOutsideTheWindow) {
    const ClockCase& c = GetParam();
    TrustedReceiver trusted;
    skv::testing::UseVirtualClock(ToSystemTime(c.system), true);
    Bytes p = DecodedPrimary(c.packet, c.flags, c.utcOffset);
    CorrectSystemClock(AsPrimary(p));
    EXPECT_EQ(skv::testing::VirtualClockSetCount(), c.set ? 1 : 0);
    ExpectTime(skv::testing::ReadVirtualClock(), c.set ? c.after : c.system);
}

// With UTC time the offset is ignored, so these cases carry one to show it.
INSTANTIATE_TEST_SUITE_P(
    Window, CorrectSystemClockTest,
    ::testing::Values(
        ClockCase{"LastAcceptedAfter", {2024, 5, 17, 12, 34, 11, 999}, kPacket, UTC, 18, false, {}},
        ClockCase{"FirstRejectedAfter", {2024, 5, 17, 12, 34, 12, 0}, kPacket, UTC, 18, true, kCorrected},
        ClockCase{"FirstAcceptedBefore", {2024, 5, 17, 12, 34, 9, 0}, kPacket, UTC, 18, false, {}},
        ClockCase{"LastRejectedBefore", {2024, 5, 17, 12, 34, 8, 999}, kPacket, UTC, 18, true, kCorrected},
        ClockCase{"Exact", {2024, 5, 17, 12, 34, 10, 0}, kPacket, UTC, 18, false, {}},
        ClockCase{"OtherMinute", {2024, 5, 17, 12, 35, 10, 0}, kPacket, UTC, 18, true, kCorrected},
        ClockCase{"OtherHour", {2024, 5, 17, 11, 34, 10, 0}, kPacket, UTC, 18, true, kCorrected},
        ClockCase{"OtherDay", {2024, 5, 16, 12, 34, 10, 0}, kPacket, UTC, 18, true, kCorrected},
        ClockCase{"OtherMonth", {2024, 4, 17, 12, 34, 10, 0}, kPacket, UTC, 18, true, kCorrected},
        ClockCase{"OtherYear", {2023, 5, 17, 12, 34, 10, 0}, kPacket, UTC, 18, true, kCorrected}),
    [](const ::testing::TestParamInfo<ClockCase>& p) { return std::string(p.param.name); });

// GPS time runs ahead of UTC by the offset; the clock is compared and set in UTC.
INSTANTIATE_TEST_SUITE_P(
    GpsTime, CorrectSystemClockTest,
    ::testing::Values(
        ClockCase{"UtcEquivalentAccepted", {2024, 5, 17, 12, 33, 52, 500}, kPacket, GPS, 18, false, {}},
        ClockCase{"WindowAroundConvertedSecondEnd", {2024, 5, 17, 12, 33, 53, 999}, kPacket, GPS, 18, false, {}},
        ClockCase{"WindowAroundConvertedSecondStart", {2024, 5, 17, 12, 33, 51, 0}, kPacket, GPS, 18, false, {}},
        ClockCase{"PastTheConvertedWindow", {2024, 5, 17, 12, 33, 54, 0}, kPacket, GPS, 18, true,
                  {2024, 5, 17, 12, 33, 52, 100}},
        ClockCase{"ClockOnGpsTimeIsSetBack", {2024, 5, 17, 12, 34, 10, 0}, kPacket, GPS, 18, true,
                  {2024, 5, 17, 12, 33, 52, 100}},
        ClockCase{"AcrossMidnight", {2024, 5, 17, 0, 0, 10, 0}, {2024, 5, 17, 0, 0, 10, 0}, GPS, 18, true,
                  {2024, 5, 16, 23, 59, 52, 100}},
        ClockCase{"AcrossMonthEnd", {2024, 5, 1, 0, 0, 10, 0}, {2024, 5, 1, 0, 0, 10, 0}, GPS, 18, true,
                  {2024, 4, 30, 23, 59, 52, 100}},
        ClockCase{"AcrossYearEnd", {2025, 1, 1, 0, 0, 10, 0}, {2025, 1, 1, 0, 0, 10, 0}, GPS, 18, true,
                  {2024, 12, 31, 23, 59, 52, 100}},
        ClockCase{"IntoLeapDay", {2024, 3, 1, 0, 0, 10, 0}, {2024, 3, 1, 0, 0, 10, 0}, GPS, 18, true,
                  {2024, 2, 29, 23, 59, 52, 100}},
        ClockCase{"NoLeapDayIn2023", {2023, 3, 1, 0, 0, 10, 0}, {2023, 3, 1, 0, 0, 10, 0}, GPS, 18, true,
                  {2023, 2, 28, 23, 59, 52, 100}},
        ClockCase{"NoLeapDayIn2100", {2100, 3, 1, 0, 0, 10, 0}, {2100, 3, 1, 0, 0, 10, 0}, GPS, 18, true,
                  {2100, 2, 28, 23, 59, 52, 100}},
        ClockCase{"NegativeOffsetForwardIntoNewYear", {2024, 12, 31, 23, 59, 10, 0}, {2024, 12, 31, 23, 59, 10, 0},
                  GPS, -60, true, {2025, 1, 1, 0, 0, 10, 100}},
        ClockCase{"WithinHour", {2024, 5, 17, 12, 0, 10, 0}, {2024, 5, 17, 12, 0, 10, 0}, GPS, 18, true,
                  {2024, 5, 17, 11, 59, 52, 100}}),
    [](const ::testing::TestParamInfo<ClockCase>& p) { return std::string(p.param.name); });

// The second the services are handed is the one the clock would be set to, counted as the host
// counts: across a day, a month's end and a leap day, and with either sign of offset.
TEST(PacketUtcSecond, CountsTheSecondTheClockIsSetTo) {
    namespace chr = std::chrono;
    struct Case {
        const char* name;
        Time packet;
        BYTE flags;
        SHORT utcOffset;
        Time utc;
    };
    const Case cases[] = {
        {"UTC as sent", kPacket, UTC, 18, kPacket},
        {"GPS time less the offset", kPacket, GPS, 18, {2024, 5, 17, 12, 33, 52, 0}},
        {"GPS time back over midnight into a leap day", {2024, 3, 1, 0, 0, 10, 0}, GPS, 18, {2024, 2, 29, 23, 59, 52, 0}},
        {"a negative offset forward into a new year", {2024, 12, 31, 23, 59, 10, 0}, GPS, -60, {2025, 1, 1, 0, 0, 10, 0}},
        {"the first second of 1970", {1970, 1, 1, 0, 0, 0, 0}, UTC, 18, {1970, 1, 1, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes p = DecodedPrimary(c.packet, c.flags, c.utcOffset);
        const chr::sys_seconds expected =
            chr::sys_days{chr::year(c.utc.year) / c.utc.month / c.utc.day} + chr::hours(c.utc.hour) +
            chr::minutes(c.utc.minute) + chr::seconds(c.utc.second);
        EXPECT_EQ(PacketUtcSecond(AsPrimary(p)), expected.time_since_epoch().count());
    }
}

// A decoded supplemental packet with the fields that say whether the receiver is sure.
Bytes DecodedStatus(BYTE decodingStatus, BYTE disciplineMode, WORD criticalAlarms) {
    Bytes p(SUPPLEMENTAL_TIMING_LENGTH, 0);
    p[STP_IDENTIFIER] = PACKET_ID_TIMING;
    p[STP_SUBCODE] = PACKET_SUBCODE_SUPPLEMENTAL_TIMING;
    p[STP_DISCIPLINE_MODE] = disciplineMode;
    p[STP_DECODING_STATUS] = decodingStatus;
    std::memcpy(&p[STP_CRITICAL_ALARMS], &criticalAlarms, 2);
    return p;
}

// The clock is set only from a receiver that is sure of its time: just after power-up it sends
// whatever its own clock holds.
TEST(CorrectSystemClock, OnlyFromAReceiverSureOfItsTime) {
    // The rows vary only the receiver's state, so a refusal comes from that state. Without fixes,
    // modes 2 and 3 still allow a set, but a critical alarm overrules them, and a status 2000 ms
    // old no longer counts.
    struct Case {
        const char* what;
        bool seen;
        BYTE decodingStatus, disciplineMode;
        WORD criticalAlarms;
        DWORD ageMs;
        bool set;
    } cases[] = {
        {"no status yet", false, 0, 0, 0, 0, false},
        {"fixes, locked", true, 0, 0, 0, 0, true},
        {"no fixes", true, 8, 0, 0, 0, false},
        {"no fixes, recovering", true, 8, 4, 0, 0, false},
        {"no fixes, holdover", true, 8, 2, 0, 0, true},
        {"no fixes, manual holdover", true, 8, 3, 0, 0, true},
        {"critical alarm", true, 0, 0, 0x0010, 0, false},
        {"critical alarm in holdover", true, 8, 2, 0x0001, 0, false},
        {"status fresh", true, 0, 0, 0, 1500, true},
        {"status 2 s old", true, 0, 0, 0, 2000, false},
        {"status long gone", true, 0, 0, 0, 60000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrustedReceiver trusted;  // for the floor; the status is the case's
        // Cleared after TrustedReceiver is made, so that only NoteReceiverStatus can supply a
        // status; the first row then runs with none.
        g_statusSeen = FALSE;
        if (c.seen) {
            Bytes status = DecodedStatus(c.decodingStatus, c.disciplineMode, c.criticalAlarms);
            NoteReceiverStatus(AsSupplemental(status));
            // Moving the tick back ages the status without waiting, so it has to follow the call
            // that notes the status.
            g_statusTick -= c.ageMs;
        }
        // Years away from the packet, so a set is never left out because the clock was already
        // close enough.
        skv::testing::UseVirtualClock(ToSystemTime({2031, 1, 1, 0, 0, 0, 0}), true);
        Bytes p = DecodedPrimary(kPacket, UTC, 18);
        CorrectSystemClock(AsPrimary(p));
        EXPECT_EQ(skv::testing::VirtualClockSetCount(), c.set ? 1 : 0);
    }
}

// A replayed recording or a receiver with a bad week number names a time long past: the clock
// never goes back before the day the sources are from.
TEST(CorrectSystemClock, NeverBeforeTheSourcesDate) {
    // Read before a TrustedReceiver exists, because that brings its own floor; the loop puts this
    // value back after making each one.
    const LONG floor = g_earliestClockDay;
    ASSERT_GT(floor, 60310) << "the build's date reached the program";  // after 1 January 2024
    // -1 and 0 pin the edge: the floor's own day is accepted, the day before it is not.
    for (LONG delta : {-3650, -1, 0, 1}) {
        SCOPED_TRACE(testing::Message() << "days after the sources: " << delta);
        TrustedReceiver trusted;
        g_earliestClockDay = floor;
        WORD year;
        BYTE month, day;
        MjdToCalendar(floor + delta, &year, &month, &day);
        // Five years ahead of the packet, so a set here means going back, and the floor alone
        // decides.
        skv::testing::UseVirtualClock(ToSystemTime({year + 5, 1, 1, 0, 0, 0, 0}), true);
        Bytes p = DecodedPrimary({year, month, day, 12, 34, 10, 0}, UTC, 18);
        CorrectSystemClock(AsPrimary(p));
        EXPECT_EQ(skv::testing::VirtualClockSetCount(), delta >= 0 ? 1 : 0);
    }
}

// The platform recomputes the weekday when it sets the clock, so what was passed shows only in
// the trace.
TEST(CorrectSystemClock, PassesOnTheDayOfWeekItRead) {
    TrustedReceiver trusted;
    skv::testing::UseVirtualClock(ToSystemTime({2024, 5, 16, 12, 34, 10, 0}), true);  // a Thursday
    const std::string trace = ::testing::TempDir() + "clock_test_trace.jsonl";
    // A file left by an earlier run could otherwise supply a matching line.
    std::remove(trace.c_str());
    ASSERT_TRUE(skv::testing::TraceTo(trace));
    Bytes p = DecodedPrimary({2024, 5, 18, 12, 34, 10, 0}, UTC, 18);  // a Saturday
    CorrectSystemClock(AsPrimary(p));
    skv::testing::StopTrace();

    std::ifstream in(trace);
    // The loop keeps the last settime line. With none, `settime` stays empty and both searches
    // below fail.
    std::string line, settime;
    while (std::getline(in, line))
        if (line.find("\"ev\":\"settime\"") != std::string::npos) settime = line;
    std::remove(trace.c_str());
    EXPECT_NE(settime.find("\"time\":\"2024-05-18T12:34:10.100\""), std::string::npos) << settime;
    // 4 is Thursday, the day the clock held before the call; the packet's Saturday would be 6.
    EXPECT_NE(settime.find("\"dow\":4"), std::string::npos) << settime;
}

TEST(CorrectSystemClock, OnlyPacketsAtSecondTenReachIt) {
    TrustedReceiver trusted;
    // Far from the packet's time, so a packet that gets through sets the clock. The pass at second
    // 10 shows the other fields are acceptable, so the rest are refused for their second alone.
    const Time farOff{2001, 2, 3, 4, 5, 6, 0};
    for (BYTE seconds : {0, 9, 10, 11, 59}) {
        SCOPED_TRACE(testing::Message() << "seconds " << int(seconds));
        // This also starts the count again: second 11 expects 0 right after second 10 gave 1.
        skv::testing::UseVirtualClock(ToSystemTime(farOff), true);
        PrimaryFields f;
        f.seconds = seconds;
        f.minutes = 34;
        f.hours = 12;
        Bytes p = WirePrimary(f);
        DecodePrimaryTiming(AsPrimary(p));  // no window: the send returns at once
        EXPECT_EQ(skv::testing::VirtualClockSetCount(), seconds == 10 ? 1 : 0);
    }
}

TEST(CorrectSystemClock, NeverTouchesTheHostsClock) {
    TrustedReceiver trusted;
    using namespace std::chrono;
    // Setting the time does not move the steady clock, so comparing the two shows whether the
    // host's wall clock was changed in between.
    const auto hostBefore = system_clock::now();
    const auto steadyBefore = steady_clock::now();
    const int hostYear = int(year_month_day{floor<days>(hostBefore)}.year());

    // The target is more than six years off, so a set that reached the host would far exceed the
    // 60 s allowed below.
    skv::testing::UseVirtualClock(ToSystemTime({hostYear, 6, 1, 0, 0, 0, 0}), true);
    const Time target{hostYear + 7, 3, 4, 5, 6, 10, 0};
    Bytes p = DecodedPrimary(target, UTC, 18);
    CorrectSystemClock(AsPrimary(p));
    ASSERT_EQ(skv::testing::VirtualClockSetCount(), 1);
    ExpectTime(skv::testing::ReadVirtualClock(), {hostYear + 7, 3, 4, 5, 6, 10, 100});

    // The running time cancels out: after 2 s both differences are 2 s and the drift is 0. The
    // margin leaves room for an ordinary small adjustment of the host's clock.
    const auto hostDrift = (system_clock::now() - hostBefore) - (steady_clock::now() - steadyBefore);
    EXPECT_LT(abs(duration_cast<seconds>(hostDrift).count()), 60);
}

}  // namespace

namespace {

// Only a packet that came in just now and at its usual moment, naming a time of week that
// exists, with the receiver's status fresh at the packet's arrival (not at its decoding), sets
// the clock.
TEST(CorrectSystemClock, OnlyFromAPossibleTimeThatCameJustNow) {
    struct Case {
        const char* what;
        BOOL arrived;
        DWORD timeOfWeek;
        DWORD statusAgeAtArrival;
        bool set;
        BOOL untimely = FALSE;  // the feed found it further from its second than the line's usual
    } cases[] = {
        {"arrived just now", TRUE, 86418, 1000, true},
        {"waited in the kernel", FALSE, 86418, 1000, false},
        {"last second of the week", TRUE, 604799, 1000, true},
        {"a week's seconds", TRUE, 604800, 1000, false},
        {"far beyond the week", TRUE, 2500000000u, 1000, false},
        {"status 1999 ms before the packet", TRUE, 86418, 1999, true},
        {"status 2 s before the packet", TRUE, 86418, 2000, false},
        {"stamped later than its line's usual", TRUE, 86418, 1000, false, TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrustedReceiver trusted;
        // Decoded a minute after both came: what counts is how they came, not when they were read.
        g_statusTick = GetTickCount() - 60000;
        g_packetTick = g_statusTick + c.statusAgeAtArrival;
        g_packetArrived = c.arrived;
        g_packetUntimely = c.untimely;
        skv::testing::UseVirtualClock(ToSystemTime({2031, 1, 1, 0, 0, 0, 0}), true);
        Bytes p = DecodedPrimary(kPacket, UTC, 18);
        std::memcpy(&p[PTP_TIME_OF_WEEK], &c.timeOfWeek, sizeof c.timeOfWeek);
        CorrectSystemClock(AsPrimary(p));
        EXPECT_EQ(skv::testing::VirtualClockSetCount(), c.set ? 1 : 0);
    }
}

}  // namespace
