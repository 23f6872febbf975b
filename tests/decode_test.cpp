/*
 * Checks the step from a packet's wire bytes to what the main window receives. The tests build up
 * in layers: byte reversal of single fields, day number to calendar date, week and time of week to
 * date, then whole packets through the two decoders, and last framed streams and recordings.
 * Decoders rewrite the caller's buffer and then send it to the window in g_hMainWnd, so a
 * CaptureWindow must exist before decoding for a test to see any events. The week rollover count
 * and the virtual clock are globals shared by the tests, so a test that depends on them sets them
 * up itself.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "capture_file.h"
#include "capture_window.h"
#include "protocol/byte_order.h"
#include "protocol/calendar.h"
#include "protocol/decode.h"
#include "protocol/dispatch.h"
#include "protocol/framer.h"
#include "trusted_receiver.h"
#include "wire_packets.h"

namespace {

using Bytes = std::vector<BYTE>;
namespace chr = std::chrono;

// One converter and the number of bytes it must reverse, starting at the address it is given.
struct SwapCase {
    const char* name;
    void (*swap)(BYTE*);
    int width;
};

TEST(ByteOrder, EachConverterReversesOneFieldAtAnyAddress) {
    const SwapCase cases[] = {{"SwapUInt16", SwapUInt16, 2}, {"SwapInt16", SwapInt16, 2}, {"SwapUInt32", SwapUInt32, 4},
                              {"SwapFloat", SwapFloat, 4},   {"SwapDouble", SwapDouble, 8}};
    for (const SwapCase& c : cases) {
        // Offsets 0 to 7 cover every alignment an eight-byte value can have. The widest field then
        // ends at byte 14, so the 24-byte buffer leaves bytes after it in which an overrun would
        // show.
        for (size_t at = 0; at < 8; ++at) {
            SCOPED_TRACE(testing::Message() << c.name << " at offset " << at);
            BYTE buffer[24];
            for (size_t i = 0; i < sizeof buffer; ++i) buffer[i] = static_cast<BYTE>(0xA0 + i);
            BYTE before[24];
            std::memcpy(before, buffer, sizeof buffer);
            c.swap(buffer + at);
            for (size_t i = 0; i < sizeof buffer; ++i) {
                bool inField = i >= at && i < at + static_cast<size_t>(c.width);
                // Inside the field the bytes are mirrored: for width 4 at offset 3, byte 3 must
                // now hold what byte 6 held. Outside it nothing may change.
                BYTE expected = inField ? before[at + static_cast<size_t>(c.width) - 1 - (i - at)] : before[i];
                EXPECT_EQ(buffer[i], expected) << "byte " << i;
            }
        }
    }
}

// Each array starts with a spare byte so that the field sits one past the array's start, as packet
// fields do at odd offsets. The values are read with memcpy because a cast pointer could be
// misaligned. FF FE on the wire is 0xFFFE, which is -2 as a signed 16-bit value.
TEST(ByteOrder, ValuesReadBackInHostOrder) {
    BYTE b[9] = {0x00, 0xFF, 0xFE};
    SwapInt16(b + 1);
    SHORT s;
    std::memcpy(&s, b + 1, 2);
    EXPECT_EQ(s, -2);

    BYTE f[5] = {0x00, 0xC0, 0x49, 0x0F, 0xDB};
    SwapFloat(f + 1);
    float x;
    std::memcpy(&x, f + 1, 4);
    EXPECT_FLOAT_EQ(x, -3.14159265f);

    BYTE d[9] = {0x00, 0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18};
    SwapDouble(d + 1);
    double y;
    std::memcpy(&y, d + 1, 8);
    EXPECT_DOUBLE_EQ(y, 3.141592653589793);
}

// A plain date that the tests can compare and, through the operator below, print when a comparison
// fails.
struct Date {
    int year, month, day;
    bool operator==(const Date&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Date& d) { return out << d.year << '-' << d.month << '-' << d.day; }

Date Calendar(LONG mjd) {
    WORD year = 0;
    BYTE month = 0, day = 0;
    MjdToCalendar(mjd, &year, &month, &day);
    return {year, month, day};
}

// The day number as the C++ calendar sees it: MJD 40587 is 1 January 1970.
Date Civil(LONG mjd) {
    chr::year_month_day ymd{chr::sys_days{chr::days{mjd - 40587}}};
    return {int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day()))};
}

TEST(MjdToCalendar, WorkedValues) {
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // commas in the date would split the macro's arguments.
    EXPECT_EQ(Calendar(60310), (Date{2024, 1, 1}));
    EXPECT_EQ(Calendar(44244), (Date{1980, 1, 6}));
    EXPECT_EQ(Calendar(58580), (Date{2019, 4, 7}));
    EXPECT_EQ(Calendar(60309), (Date{2023, 12, 31}));
    EXPECT_EQ(Calendar(65747), (Date{2038, 11, 20}));
}

// The upper bound is 44244 + 65535 * 7 + 49710: the epoch's day, the largest week a 16-bit field
// holds, and the whole days in the largest 32-bit time of week.
TEST(MjdToCalendar, AgreesWithTheCivilCalendarOverEveryReachableDay) {
    // From the day before the GPS epoch to the last day any rollover count can give.
    for (LONG mjd = 44243; mjd <= 552699; ++mjd) {
        // An assertion that stops at the first wrong day, since one mistake could otherwise print
        // hundreds of thousands of failures.
        ASSERT_EQ(Calendar(mjd), Civil(mjd)) << "mjd " << mjd;
    }
}

// The first four values after the name go into the packet in host order; extendedWeek and date are
// what must come out.
struct GpsDateCase {
    const char* name;
    WORD week;
    DWORD timeOfWeek;
    BYTE flags;
    SHORT utcOffset;
    WORD extendedWeek;
    Date date;
};

class ComputeGpsDateTest : public ::testing::TestWithParam<GpsDateCase> {};

TEST_P(ComputeGpsDateTest, ExtendedWeekAndDate) {
    const GpsDateCase& c = GetParam();
    // The filler is not zero, so a date byte that was never written, or a stray write of zero,
    // shows up.
    Bytes p(PRIMARY_TIMING_LENGTH, 0x77);
    std::memcpy(&p[PTP_TIME_OF_WEEK], &c.timeOfWeek, 4);
    std::memcpy(&p[PTP_WEEK_NUMBER], &c.week, 2);
    std::memcpy(&p[PTP_UTC_OFFSET], &c.utcOffset, 2);
    p[PTP_TIMING_FLAGS] = c.flags;
    Bytes before = p;
    ComputeGpsDate(AsPrimary(p));
    EXPECT_EQ(PrimaryWeekNumber(AsPrimary(p)), c.extendedWeek);
    EXPECT_EQ((Date{PrimaryYear(AsPrimary(p)), PrimaryMonth(AsPrimary(p)), PrimaryDay(AsPrimary(p))}), c.date);
    // These are all the bytes before the date except the week number at 6 and 7, which is
    // rewritten with its extended value. The date takes 14 to 17.
    for (int i : {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13}) EXPECT_EQ(p[i], before[i]) << "byte " << i;
}

// Only the low ten bits of the week count: 0xFCF7 gives 247, and two rollovers make it 247 + 2048
// = 2295. Its first day is 2295 * 7 + 44244 = 60309, and 86418 s adds one whole day, giving 60310,
// 1 January 2024. With the UTC flag set, a second of the day below the offset means UTC is still
// on the day before: 86410 leaves 10, less than 18, so the date is 31 December. No second is below
// a negative offset, so that never moves the date.
INSTANTIATE_TEST_SUITE_P(
    Weeks, ComputeGpsDateTest,
    ::testing::Values(
        GpsDateCase{"FullWeek", 2295, 86418, TIMING_FLAG_UTC, 18, 2295, {2024, 1, 1}},
        GpsDateCase{"WeekModulo1024", 247, 86418, TIMING_FLAG_UTC, 18, 2295, {2024, 1, 1}},
        GpsDateCase{"WeekFirstRollover", 1271, 86418, TIMING_FLAG_UTC, 18, 2295, {2024, 1, 1}},
        GpsDateCase{"BitsAbove15Dropped", 0xFCF7, 86418, TIMING_FLAG_UTC, 18, 2295, {2024, 1, 1}},
        GpsDateCase{"UtcBeforeOffsetIsDayBefore", 2295, 86410, TIMING_FLAG_UTC, 18, 2295, {2023, 12, 31}},
        GpsDateCase{"UtcOneSecondBeforeOffset", 2295, 86417, TIMING_FLAG_UTC, 18, 2295, {2023, 12, 31}},
        GpsDateCase{"GpsTimeIgnoresOffset", 2295, 86410, 0, 18, 2295, {2024, 1, 1}},
        GpsDateCase{"OtherFlagBitsIgnored", 2295, 86410, 0xFE, 18, 2295, {2024, 1, 1}},
        GpsDateCase{"NegativeOffsetNeverMovesDate", 2295, 86400, TIMING_FLAG_UTC, -5, 2295, {2024, 1, 1}},
        GpsDateCase{"FirstDayOfWeekCrossesYear", 2295, 10, TIMING_FLAG_UTC, 18, 2295, {2023, 12, 30}},
        GpsDateCase{"TimeOfWeekBeyondOneWeek", 2295, 2 * 604800 + 86418, 0, 18, 2295, {2024, 1, 15}},
        GpsDateCase{"LowestWeek", 0, 0, 0, 0, 2048, {2019, 4, 7}},
        GpsDateCase{"LowestWeekFrom1024", 1024, 0, 0, 0, 2048, {2019, 4, 7}},
        GpsDateCase{"LowestWeekFrom2048", 2048, 0, 0, 0, 2048, {2019, 4, 7}},
        GpsDateCase{"HighestWeekLastSecond", 1023, 604799, 0, 0, 3071, {2038, 11, 20}}),
    [](const ::testing::TestParamInfo<GpsDateCase>& p) { return std::string(p.param.name); });

TEST(ComputeGpsDate, RolloverCountSuppliesTheHighBits) {
    const BYTE saved = g_weekRollovers;
    // One rollover instead of two turns 2295 into 247 + 1024 = 1271.
    g_weekRollovers = 1;
    Bytes p(PRIMARY_TIMING_LENGTH, 0);
    WORD week = 2295;
    std::memcpy(&p[PTP_WEEK_NUMBER], &week, 2);
    ComputeGpsDate(AsPrimary(p));
    // Restored before the checks, so that the other tests find the usual count however these turn
    // out.
    g_weekRollovers = saved;
    EXPECT_EQ(PrimaryWeekNumber(AsPrimary(p)), 1271);
    EXPECT_EQ((Date{PrimaryYear(AsPrimary(p)), PrimaryMonth(AsPrimary(p)), PrimaryDay(AsPrimary(p))}),
              Civil(1271 * 7 + 44244));
}

TEST(DecodePrimaryTiming, ConvertsInPlaceAndReplacesTheReceiversDate) {
    CaptureWindow window;
    PrimaryFields f;  // week 2295, 86418 s, UTC, offset 18, receiver's date day 0 month 13 year 0
    f.seconds = 0x2A;
    f.minutes = 0x10;  // a DLE value in a byte that passes through
    f.hours = 0x33;
    f.flags = 0x81;
    Bytes p = WirePrimary(f);
    Bytes wire = p;
    DecodePrimaryTiming(AsPrimary(p));

    const PrimaryTimingPacket* d = AsPrimary(p);
    EXPECT_EQ(PrimaryTimeOfWeek(d), 86418u);
    EXPECT_EQ(PrimaryWeekNumber(d), 2295);
    EXPECT_EQ(PrimaryUtcOffset(d), 18);
    EXPECT_EQ((Date{PrimaryYear(d), PrimaryMonth(d), PrimaryDay(d)}), (Date{2024, 1, 1}));
    // 2024 is 0x07E8, stored low byte first as the host keeps it.
    EXPECT_EQ(p[16], 0xE8);
    EXPECT_EQ(p[17], 0x07);
    for (int i : {0, 1, 10, 11, 12, 13}) EXPECT_EQ(p[i], wire[i]) << "byte " << i;

    std::vector<WindowEvent> seen = window.Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, static_cast<UINT>(WM_PRIMARY_TIMING));
    // The window is handed the caller's own buffer and not a copy, so the packet must stay alive
    // and unchanged during the send.
    EXPECT_EQ(seen[0].address, p.data());
    EXPECT_EQ(seen[0].bytes, p);
}

TEST(DecodePrimaryTiming, NegativeUtcOffsetReadsBack) {
    PrimaryFields f;
    f.utcOffset = -300;
    Bytes p = WirePrimary(f);
    DecodePrimaryTiming(AsPrimary(p));
    EXPECT_EQ(PrimaryUtcOffset(AsPrimary(p)), -300);
}

// The event records the clock and the count of sets at the moment the message arrives. Reading
// them after the decoder returned could not tell which came first.
TEST(DecodePrimaryTiming, SecondTenCorrectsTheClockBeforeTheWindowIsTold) {
    TrustedReceiver trusted;
    skv::testing::UseVirtualClock(SYSTEMTIME{2001, 2, 5, 3, 4, 5, 6, 7}, true);
    CaptureWindow window;
    PrimaryFields f;
    // Second 28 of the day is not below the offset of 18, so the date stays 1 January. The time of
    // day travels in its own fields, which is why seconds is set separately.
    f.timeOfWeek = 86400 + 28;  // 00:00:28 GPS, 00:00:10 UTC, 1 January 2024
    f.seconds = 10;
    Bytes p = WirePrimary(f);
    DecodePrimaryTiming(AsPrimary(p));

    std::vector<WindowEvent> seen = window.Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].clockSets, 1);
    EXPECT_EQ(seen[0].clock.wYear, 2024);
    EXPECT_EQ(seen[0].clock.wMonth, 1);
    EXPECT_EQ(seen[0].clock.wDay, 1);
    EXPECT_EQ(seen[0].clock.wSecond, 10);
}

Bytes NumberedSupplemental() {
    Bytes p(SUPPLEMENTAL_TIMING_LENGTH);
    // Multiplying by 7 gives neighbouring bytes different values, so a field left unturned, or
    // turned with the wrong width, cannot look right.
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<BYTE>(i * 7 + 1);
    p[0] = PACKET_ID_TIMING;
    p[1] = PACKET_SUBCODE_SUPPLEMENTAL_TIMING;
    return p;
}

TEST(DecodeSupplementalTiming, TurnsEachFieldAndLeavesTheRest) {
    struct Field {
        size_t at;
        size_t width;
    };
    // Offset and width of each field that must be reversed. Bytes outside these ranges, such as 13
    // to 16, are expected exactly as they were sent.
    const Field converted[] = {{5, 4},  {9, 2},  {11, 2}, {17, 4}, {21, 4}, {25, 4},
                               {29, 4}, {33, 4}, {37, 8}, {45, 8}, {53, 8}};
    CaptureWindow window;
    Bytes p = NumberedSupplemental();
    Bytes wire = p;
    DecodeSupplementalTiming(AsSupplemental(p));

    Bytes expected = wire;
    for (const Field& f : converted)
        for (size_t i = 0; i < f.width; ++i) expected[f.at + i] = wire[f.at + f.width - 1 - i];
    EXPECT_EQ(p, expected);

    std::vector<WindowEvent> seen = window.Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, static_cast<UINT>(WM_SUPPLEMENTAL_TIMING));
    EXPECT_EQ(seen[0].address, p.data());
    EXPECT_EQ(seen[0].bytes, expected);
}

// The floating-point fields are written as their IEEE bit patterns. The numbers chosen have exact
// binary forms, so plain equality is enough.
TEST(DecodeSupplementalTiming, ValuesReadBack) {
    Bytes p = NumberedSupplemental();
    wire::PutBig(p, STP_HOLDOVER, 3600, 4);
    wire::PutBig(p, STP_CRITICAL_ALARMS, 0x8001, 2);
    wire::PutBig(p, STP_MINOR_ALARMS, 0x0010, 2);
    wire::PutBig(p, STP_PPS_OFFSET, 0x3FC00000, 4);        // 1.5
    wire::PutBig(p, STP_FREQUENCY_OFFSET, 0xBF800000, 4);  // -1
    wire::PutBig(p, STP_DAC_VOLTAGE, 0x40200000, 4);       // 2.5
    wire::PutBig(p, STP_TEMPERATURE, 0x41F00000, 4);       // 30
    wire::PutBig(p, STP_UNUSED_DOUBLE_1, 0xBFF0000000000000ull, 8);  // -1.0
    DecodeSupplementalTiming(AsSupplemental(p));

    const SupplementalTimingPacket* d = AsSupplemental(p);
    EXPECT_EQ(SupplementalHoldover(d), 3600u);
    EXPECT_EQ(SupplementalCriticalAlarms(d), 0x8001);
    EXPECT_EQ(SupplementalMinorAlarms(d), 0x0010);
    EXPECT_EQ(SupplementalPpsOffset(d), 1.5f);
    EXPECT_EQ(SupplementalFrequencyOffset(d), -1.0f);
    EXPECT_EQ(SupplementalDacVoltage(d), 2.5f);
    EXPECT_EQ(SupplementalTemperature(d), 30.0f);
    double first;
    std::memcpy(&first, &p[STP_UNUSED_DOUBLE_1], 8);
    EXPECT_EQ(first, -1.0);
}

// From the line to the window: DLEs in the contents are undoubled before the layout counts.
TEST(Decoding, PacketsWithDleBytesDecodeAsAnyOther) {
    Bytes supplemental = NumberedSupplemental();
    // The positions fall in different kinds of field: 6 in a four-byte integer, 10 in a two-byte
    // one, 18 in a float, 40 in a double, and 3 and 64 in bytes that are not converted.
    for (size_t at : {3u, 6u, 10u, 18u, 40u, 64u}) supplemental[at] = DLE;
    PrimaryFields f;
    f.minutes = DLE;
    // Four DLEs in a row, the hardest run to undouble. The value reads the same in either byte
    // order.
    f.timeOfWeek = 0x10101010;
    Bytes primary = WirePrimary(f);

    Bytes stream;
    for (const Bytes* packet : {&primary, &supplemental}) wire::AppendFrame(stream, *packet);

    CaptureWindow window;
    Bytes expectedPrimary = primary, expectedSupplemental = supplemental;
    DecodePrimaryTiming(AsPrimary(expectedPrimary));
    DecodeSupplementalTiming(AsSupplemental(expectedSupplemental));
    // Decoding the expected packets also told the window, so those events are dropped before the
    // stream is fed.
    window.Take();

    PacketFramer framer;
    for (BYTE b : stream) FeedFramer(&framer, b);
    std::vector<WindowEvent> seen = window.Take();
    // Debugger output counts as an event too, so a complaint from the framer would fail here and
    // be printed.
    ASSERT_EQ(seen.size(), 2u) << ::testing::PrintToString(seen);
    EXPECT_EQ(seen[0].bytes, expectedPrimary);
    EXPECT_EQ(seen[1].bytes, expectedSupplemental);
}

// Recorded streams: every decoded date agrees with the civil calendar counted from the GPS
// epoch, and the oscillator readings are physically plausible, which a field turned the wrong
// way round would not be.
TEST(Decoding, RecordedStreamsDecodeToPlausibleValues) {
    // A packet at second 10 can lead to a clock set, so the virtual clock is in place before any
    // recording is decoded.
    skv::testing::UseVirtualClock(SYSTEMTIME{2020, 1, 3, 1, 0, 0, 0, 0}, true);
    for (const char* name : kCaptureNames) {
        auto stream = ReadCapture(name);
        if (!stream) continue;  // already failed, naming the path
        SCOPED_TRACE(name);
        CaptureWindow window;
        // A new framer for each recording keeps a packet cut off at the end of one from running
        // into the next.
        PacketFramer framer;
        for (BYTE b : *stream) FeedFramer(&framer, b);
        for (const WindowEvent& e : window.Take()) {
            if (e.message == WM_PRIMARY_TIMING) {
                const auto* d = reinterpret_cast<const PrimaryTimingPacket*>(e.bytes.data());
                WORD week = PrimaryWeekNumber(d);
                // With two rollovers the ten-bit week can only give 2 * 1024 to 2 * 1024 + 1023.
                EXPECT_TRUE(week >= 2048 && week <= 3071) << week;
                EXPECT_LT(PrimaryTimeOfWeek(d), 604800u);
                EXPECT_EQ(PrimaryUtcOffset(d), 18);
                EXPECT_FALSE(PrimaryIsUtc(d));
                // The recordings carry GPS time, so no day is taken off for the UTC offset.
                EXPECT_EQ((Date{PrimaryYear(d), PrimaryMonth(d), PrimaryDay(d)}),
                          Civil(static_cast<LONG>(week) * 7 + 44244 + static_cast<LONG>(PrimaryTimeOfWeek(d) / 86400)));
                // The packet states its time twice, and both must agree: 86418 leaves 18, which is
                // 00:00:18.
                EXPECT_EQ(PrimaryTimeOfWeek(d) % 86400,
                          PrimaryHours(d) * 3600u + PrimaryMinutes(d) * 60u + PrimarySeconds(d));
            } else if (e.message == WM_SUPPLEMENTAL_TIMING) {
                const auto* d = reinterpret_cast<const SupplementalTimingPacket*>(e.bytes.data());
                // A NaN fails these comparisons as well, since it is neither above nor below
                // anything.
                EXPECT_GT(SupplementalTemperature(d), 0.0f);
                EXPECT_LT(SupplementalTemperature(d), 80.0f);
                EXPECT_LT(std::abs(SupplementalFrequencyOffset(d)), 1e6f);
            }
        }
    }
}

}  // namespace
