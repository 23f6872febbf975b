// The rows of the log and of /history.csv: every value reads back to the same bits, a loss of
// contact is its second alone, and a reader takes only whole, well-formed rows.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "metrics/history_csv.h"

namespace {

using skv::metrics::Sample;

// Turns samples into CSV text and back and compares both ends, one row at a time and then as a
// longer text from which a reader picks the rows. The helpers build a sample with its values and
// alarm words present, write it as a row and compare floats by their bits. The formatter ends a
// row with a newline while the parser takes the line without it, so the tests cut that character
// in between. The reader reports how much text it used, so that a row torn at the end can be
// finished by the next piece.
Sample Second(std::uint32_t t, float pps, float mhz, float dac, float temp, std::uint8_t mode, std::uint8_t gps,
              std::uint16_t critical, std::uint16_t minor) {
    Sample s;
    s.t = t;
    s.ppsNs = pps, s.mhzPpb = mhz, s.dacV = dac, s.tempC = temp;
    s.mode = mode, s.gpsStatus = gps, s.criticalAlarms = critical, s.minorAlarms = minor;
    s.flags = Sample::kConnected | Sample::kOscillator | Sample::kAlarms;
    return s;
}

// The string starts empty, so a sample that writes no row comes back as "" and fits the same table
// of cases as the others.
std::string Row(const Sample& s) {
    std::string out;
    skv::metrics::AppendCsvRow(out, s);
    return out;
}

// Compares representations because == holds -0.0f equal to 0.0f, and a lost sign would pass
// unseen.
bool SameBits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

TEST(HistoryCsv, RowsAsTheFormatShowsThem) {
    // A time with no flags set is a loss of contact: its row is the second followed by eight empty
    // fields.
    Sample mark;
    mark.t = 1'799'092'510;
    // Connected but without oscillator values or alarm words: such a second writes no row at all,
    // rather than one with gaps.
    Sample primaryOnly;
    primaryOnly.t = 1'799'092'509;
    primaryOnly.flags = Sample::kConnected;
    struct Case {
        Sample sample;
        std::string row;
    } cases[] = {
        {Second(1'799'092'509, 12.5f, 0.0123f, 1.234567f, 41.5625f, 0, 0, 0, 0),
         "2027-01-04T19:55:09Z,12.5,0.0123,1.234567,41.5625,0,0,0,0\n"},
        {Second(1'799'092'509, -0.1f, -1e-5f, 0, -40, 255, 16, 65535, 258),
         "2027-01-04T19:55:09Z,-0.1,-1e-05,0,-40,255,16,65535,258\n"},
        {mark, "2027-01-04T19:55:10Z,,,,,,,,\n"},
        {primaryOnly, ""},
        // Both ends of the times a 32-bit second names; a leap day.
        {Second(0, 1, 2, 3, 4, 5, 6, 7, 8), "1970-01-01T00:00:00Z,1,2,3,4,5,6,7,8\n"},
        {Second(UINT32_MAX, 1, 2, 3, 4, 5, 6, 7, 8), "2106-02-07T06:28:15Z,1,2,3,4,5,6,7,8\n"},
        {Second(1'835'481'599, 1, 2, 3, 4, 5, 6, 7, 8), "2028-02-29T23:59:59Z,1,2,3,4,5,6,7,8\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(Row(c.sample), c.row);
        // The parser refuses an empty line, so a sample without a row has nothing to read back.
        if (c.row.empty()) continue;
        Sample back;
        ASSERT_TRUE(skv::metrics::ParseCsvRow(std::string_view(c.row).substr(0, c.row.size() - 1), back));
        EXPECT_EQ(back.t, c.sample.t);
        EXPECT_EQ(back.flags, c.sample.flags);
        // Writing the parsed sample again covers the value fields, which are not compared one by
        // one here.
        EXPECT_EQ(Row(back), c.row);
    }
    EXPECT_EQ(skv::metrics::kCsvHeader, "utc,pps_ns,mhz_ppb,dac_v,temp_c,mode,gps_status,critical_alarms,minor_alarms\n");
}

// Any float the packets carry, the extremes and the odd ones included, comes back bit for bit,
// within the row's room.
TEST(HistoryCsv, EveryFloatReadsBackToTheSameBitsAndFitsTheRow) {
    std::vector<float> values = {std::numeric_limits<float>::max(),        -std::numeric_limits<float>::max(),
                                 std::numeric_limits<float>::min(),        std::numeric_limits<float>::denorm_min(),
                                 -std::numeric_limits<float>::denorm_min(), -1.17549421e-38f,
                                 std::numeric_limits<float>::infinity(),    -std::numeric_limits<float>::infinity(),
                                 -0.0f,                                     1.0f / 3.0f};
    // The fixed seed gives the same floats on each run, so a failure can be repeated.
    std::mt19937 random(3);
    for (int i = 0; i < 20'000; ++i) {
        // Random bits taken as a float reach all exponents, both signs and the subnormals, which a
        // uniform range of values would hardly touch.
        const float v = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
        // The bits of a NaN are not expected to survive being text, so it is left out here and
        // checked by itself at the end.
        if (!std::isnan(v)) values.push_back(v);
    }
    // Four values fill the four float fields of one sample; up to three left over at the end go
    // unused.
    for (std::size_t i = 0; i + 4 <= values.size(); i += 4) {
        // 255 and 65535 are the longest numbers the integer fields can print, so the floats meet a
        // row with the least room to spare.
        const Sample s = Second(UINT32_MAX, values[i], values[i + 1], values[i + 2], values[i + 3], 255, 255, 65535, 65535);
        char row[skv::metrics::kCsvRowBytes];
        const std::size_t length = skv::metrics::FormatCsvRow(s, row);
        // Checked before the parse, where a length of 0 would make `length - 1` wrap round.
        ASSERT_GT(length, 0u);
        ASSERT_LE(length, sizeof row);
        Sample back;
        ASSERT_TRUE(skv::metrics::ParseCsvRow(std::string_view(row, length - 1), back)) << std::string(row, length);
        for (auto field : {&Sample::ppsNs, &Sample::mhzPpb, &Sample::dacV, &Sample::tempC})
            ASSERT_TRUE(SameBits(back.*field, s.*field)) << std::string(row, length);
    }
    // A value that is not a number stays one.
    Sample back;
    const std::string row = Row(Second(5, std::nanf(""), 0, 0, 0, 0, 0, 0, 0));
    ASSERT_TRUE(skv::metrics::ParseCsvRow(std::string_view(row).substr(0, row.size() - 1), back)) << row;
    EXPECT_TRUE(std::isnan(back.ppsNs));
}

TEST(HistoryCsv, ARowIsWrittenWithoutAllocating) {
    const Sample s = Second(1'799'092'509, 12.5f, 0.0123f, 1.234567f, 41.5625f, 0, 0, 0, 0);
    char row[skv::metrics::kCsvRowBytes];
    // Counting starts once the sample and the buffer exist, so the formatting is all that stands
    // between here and the check.
    AllocationCounter counter;
    const std::size_t length = skv::metrics::FormatCsvRow(s, row);
    EXPECT_EQ(counter.Count(), 0);
    EXPECT_GT(length, 0u);
}

TEST(HistoryCsv, OnlyWholeWellFormedLinesAreRows) {
    // Many of these are the good row with one thing spoiled, so that a line wrongly accepted
    // points at the check that is missing.
    const char* refused[] = {
        "",
        "utc,pps_ns,mhz_ppb,dac_v,temp_c,mode,gps_status,critical_alarms,minor_alarms",
        "2027-01-04T19:55:09Z,12.5,0.0123,1.234567,41.5625,0,0,0",      // a field short
        "2027-01-04T19:55:09Z,12.5,0.0123,1.234567,41.5625,0,0,0,0,0",  // one too many
        "2027-01-04T19:55:09Z,12.5,0.0123,1.234567,41.5625,0,0,0,",     // torn in the last field
        "2027-01-04T19:55:09Z,12.5,,1.234567,41.5625,0,0,0,0",          // a value missing
        "2027-01-04T19:55:09Z,12.5x,0.0123,1.234567,41.5625,0,0,0,0",
        "2027-01-04T19:55:09Z, 12.5,0.0123,1.234567,41.5625,0,0,0,0",
        "2027-01-04T19:55:09Z,12.5,0.0123,1.234567,41.5625,256,0,0,0",  // no byte
        "2027-01-04T19:55:09Z,12.5,0.0123,1.234567,41.5625,0,0,65536,0",
        "2027-01-04T19:55:09Z,12.5,0.0123,1.234567,41.5625,-1,0,0,0",
        "2027-01-04T19:55:09Z,12.5,0.0123,1.234567,41.5625,0,0,0,+1",
        "2027-01-04T19:55:09,12.5,0.0123,1.234567,41.5625,0,0,0,0",
        "2027-02-30T19:55:09Z,12.5,0.0123,1.234567,41.5625,0,0,0,0",
        "2027-01-04T24:00:00Z,12.5,0.0123,1.234567,41.5625,0,0,0,0",
        "2027-01-04T19:60:00Z,12.5,0.0123,1.234567,41.5625,0,0,0,0",
        "1969-12-31T23:59:59Z,,,,,,,,",
        "2106-02-07T06:28:16Z,,,,,,,,",  // past a 32-bit second
        "2027-01-04 19:55:09Z,,,,,,,,",
        "2027-01-04T19:55:09Z,,,,,,,",
        "2027-01-04T19:55:09Z,,,,,,,,0",
    };
    for (const char* line : refused) {
        Sample s;
        EXPECT_FALSE(skv::metrics::ParseCsvRow(line, s)) << line;
    }
    Sample s;
    // The line feed is already gone from a CRLF ending, and the carriage return left behind must
    // not spoil the last field.
    EXPECT_TRUE(skv::metrics::ParseCsvRow("2027-01-04T19:55:09Z,12.5,0.0123,1.234567,41.5625,0,0,0,0\r", s))
        << "a line ended as another tool saves it";
}

// A file as the log leaves it after a crash: a header, rows, a bad line, a blank one, and a last
// row torn where what is left still looks like a row.
TEST(HistoryCsv, TheReaderSkipsBadLinesAndLeavesATornEnd) {
    // Without its last two characters this row ends in ",1", which would parse as one minor alarm
    // instead of 12. The missing newline is the sole sign that it is torn.
    const std::string whole = "2027-01-04T19:55:11Z,3,0,0,0,0,0,0,12\n";
    const std::string text = std::string(skv::metrics::kCsvHeader) +
                             "2027-01-04T19:55:09Z,1,0,0,0,0,0,0,0\n"
                             "garbage\n"
                             "\n"
                             "2027-01-04T19:55:10Z,,,,,,,,\n" +
                             whole.substr(0, whole.size() - 2);  // "...,0,0,1"
    std::vector<Sample> rows;
    const std::size_t read = skv::metrics::ReadCsvRows(text, rows);
    // The count stops after the last newline, so the torn row's bytes are left for the caller.
    EXPECT_EQ(read, text.size() - (whole.size() - 2));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].t, 1'799'092'509u);
    EXPECT_EQ(rows[0].ppsNs, 1.0f);
    EXPECT_EQ(rows[1].t, 1'799'092'510u);
    EXPECT_FALSE(rows[1].Connected());

    // The rest carried into the next piece makes the row whole.
    const std::string next = text.substr(read) + whole.substr(whole.size() - 2);
    rows.clear();
    EXPECT_EQ(skv::metrics::ReadCsvRows(next, rows), next.size());
    ASSERT_EQ(rows.size(), 1u);
    // 12 and not 1 shows that the torn piece was joined before it was parsed.
    EXPECT_EQ(rows[0].minorAlarms, 12);
}

}  // namespace
