// The log's rows as the history's live seconds make them: each whole second once, in the order
// the packets came, into the file of its UTC day, never a second the reload put back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "logbook/day_files.h"
#include "logbook/follower.h"
#include "metrics/history.h"
#include "metrics/history_csv.h"
#include "platform_testing.h"
#include "wire_encoding.h"

namespace {

namespace fs = std::filesystem;
using skv::metrics::History;
using skv::metrics::Sample;

// Feeds made-up receiver packets into a history and checks the CSV rows that come out. Record puts
// a packet into the history, and a look by the follower then hands finished seconds to the day
// writer, which picks the file by UTC day. A second takes two packets, a primary with the time and
// then a supplemental with the values, so the order of the calls matters. Times are counted from
// this midnight, which lets the expected texts be worked out by hand.
constexpr long long kMidnight = 1'799'107'200;  // 2027-01-05T00:00:00Z

// The calendar fields and llUtcSecond come from the same t, so they cannot disagree. At kMidnight
// + 7200 the remainder of the day is 7200, which gives 02:00:00. A t before 1970 would not work,
// as / and % round towards zero.
RECEIVERSTATE Primary(long long t) {
    RECEIVERSTATE s{};
    s.uKind = RS_PRIMARY;
    int y = 0, m = 0, d = 0;
    wire::CivilFromDays(t / 86400, y, m, d);
    s.wYear = static_cast<WORD>(y), s.bMonth = static_cast<BYTE>(m), s.bDay = static_cast<BYTE>(d);
    s.bHours = static_cast<BYTE>(t % 86400 / 3600), s.bMinutes = static_cast<BYTE>(t % 3600 / 60);
    s.bSeconds = static_cast<BYTE>(t % 60);
    s.fUtc = TRUE;
    s.llUtcSecond = t;
    return s;
}

// The tests fill this by position, so swapping two floats here would still compile and send values
// in the wrong fields.
struct Values {
    float pps, mhz, dac, temp;
    int mode, gps;
    WORD critical, minor;
};

// The packet carries no time: its values belong to the primary recorded before it.
RECEIVERSTATE Supplemental(const Values& v) {
    RECEIVERSTATE s{};
    s.uKind = RS_SUPPLEMENTAL;
    s.flPpsOffsetNs = v.pps, s.flFrequencyOffsetPpb = v.mhz, s.flDacVolts = v.dac, s.flTemperatureC = v.temp;
    s.iDisciplineMode = v.mode, s.iGpsStatus = v.gps;
    s.wCriticalAlarms = v.critical, s.wMinorAlarms = v.minor;
    return s;
}

RECEIVERSTATE NoContact() {
    RECEIVERSTATE s{};
    s.uKind = RS_NO_CONTACT;
    return s;
}

// A file that was never made reads as empty, so the tests check the number of lines before they
// index them.
std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Line ends are dropped, so comparisons with the header add its own back or cut it off.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class Follower : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) / ("follower-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        ASSERT_TRUE(directory_.Open(dir_.string()));
        skv::testing::TakeLogLines();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A packet recorded, and the writer's look that its change wakes.
    void Live(const RECEIVERSTATE& state) {
        history_.Record(state);
        follower_.Look();
    }
    // t only picks the file: every line of that UTC day comes back, the header first.
    std::vector<std::string> Rows(long long t) const {
        return Lines(Slurp(dir_ / skv::logbook::FileNameOf(skv::logbook::DayOf(t))));
    }

    fs::path dir_;
    skv::logbook::Directory directory_;
    History history_{7 * 86400};
    // Members are built in the order they are declared, so the writer has to follow directory_,
    // and the follower both history_ and writer_. The directory is still closed here; SetUp opens
    // it before the first row.
    skv::logbook::DayWriter writer_{directory_, std::string(skv::metrics::kCsvHeader)};
    skv::logbook::Follower follower_{history_, writer_};
};

// Whatever the receiver sends reads back from its row bit for bit.
TEST_F(Follower, RowsReadBackAsWhatWasSent) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The awkward values are here on purpose: the largest and smallest normal floats, minus zero,
    // not a number, both infinities, the smallest subnormal and full alarm words.
    const Values sent[] = {
        {12.5f, 0.0123f, 1.234567f, 41.5625f, 0, 0, 0, 0},
        {-3.4028235e38f, 1.17549435e-38f, 0.0f, -0.0f, 6, 16, 0xFFFF, 0x8001},
        {nan, inf, -inf, 1e-45f, 255, 255, 0x0010, 0x1000},
        {0.1f, -0.2f, 5.0f, 99.99f, 2, 8, 1, 2},
    };
    const long long t0 = kMidnight + 3600;
    for (std::size_t i = 0; i < std::size(sent); ++i) {
        Live(Primary(t0 + static_cast<long long>(i)));
        Live(Supplemental(sent[i]));
    }
    const std::vector<std::string> rows = Rows(t0);
    ASSERT_EQ(rows.size(), std::size(sent) + 1);
    EXPECT_EQ(rows[0] + "\n", skv::metrics::kCsvHeader);
    for (std::size_t i = 0; i < std::size(sent); ++i) {
        SCOPED_TRACE(rows[i + 1]);
        Sample s;
        ASSERT_TRUE(skv::metrics::ParseCsvRow(rows[i + 1], s));
        EXPECT_EQ(s.t, t0 + static_cast<long long>(i));
        // Bits are compared because == would fail for a NaN that came back right and would pass a
        // minus zero that came back as plain zero.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(s.ppsNs), std::bit_cast<std::uint32_t>(sent[i].pps));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(s.mhzPpb), std::bit_cast<std::uint32_t>(sent[i].mhz));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(s.dacV), std::bit_cast<std::uint32_t>(sent[i].dac));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(s.tempC), std::bit_cast<std::uint32_t>(sent[i].temp));
        EXPECT_EQ(s.mode, sent[i].mode);
        EXPECT_EQ(s.gpsStatus, sent[i].gps);
        EXPECT_EQ(s.criticalAlarms, sent[i].critical);
        EXPECT_EQ(s.minorAlarms, sent[i].minor);
    }
}

// The same rows whether the writer looks after every packet or falls behind and catches up.
TEST_F(Follower, ASecondWithoutItsValuesHasNoRowAndALossOfContactOne) {
    const Values v{1.0f, 2.0f, 3.0f, 4.0f, 0, 0, 0, 0};
    const long long t0 = kMidnight + 7200;
    Live(Primary(t0));
    Live(Supplemental(v));
    // This look finds t0 + 1 without values and writes nothing. The next primary then closes that
    // second, and it never gets a row.
    Live(Primary(t0 + 1));  // its supplemental never came
    history_.Record(Primary(t0 + 2));
    history_.Record(Supplemental(v));
    history_.Record(NoContact());
    history_.Record(NoContact());  // the silence goes on: no second mark
    history_.Record(Primary(t0 + 10));
    // At this look t0 + 10 has only its primary. It must be left for later, not passed over like
    // t0 + 1, since the supplemental that follows completes its row.
    follower_.Look();  // one look for all of that
    Live(Supplemental(v));
    // The loss of contact is marked at the second after the last one received, 02:00:03, with its
    // time and empty values. The header loses its line end here because Lines drops it too.
    EXPECT_EQ(Rows(t0), (std::vector<std::string>{std::string(skv::metrics::kCsvHeader.substr(0, skv::metrics::kCsvHeader.size() - 1)),
                                                   "2027-01-05T02:00:00Z,1,2,3,4,0,0,0,0",
                                                   "2027-01-05T02:00:02Z,1,2,3,4,0,0,0,0",
                                                   "2027-01-05T02:00:03Z,,,,,,,,",
                                                   "2027-01-05T02:00:10Z,1,2,3,4,0,0,0,0"}));
}

TEST_F(Follower, TheDayChangesAtMidnightUtc) {
    const Values v{1.0f, 2.0f, 3.0f, 4.0f, 0, 0, 0, 0};
    // Four seconds, two on each side of midnight, so each file should hold its header and two
    // rows.
    for (long long t = kMidnight - 2; t <= kMidnight + 1; ++t) {
        Live(Primary(t));
        Live(Supplemental(v));
    }
    const std::vector<std::string> before = Rows(kMidnight - 1), after = Rows(kMidnight);
    ASSERT_EQ(before.size(), 3u);
    // The time takes 20 characters and the comma makes 21, so the check covers the whole first
    // field.
    EXPECT_EQ(before[1].substr(0, 21), "2027-01-04T23:59:58Z,");
    EXPECT_EQ(before[2].substr(0, 21), "2027-01-04T23:59:59Z,");
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0], before[0]);  // each day's file has its header
    EXPECT_EQ(after[1].substr(0, 21), "2027-01-05T00:00:00Z,");
    EXPECT_EQ(after[2].substr(0, 21), "2027-01-05T00:00:01Z,");
}

// What the reload puts back is in the files already: only the live seconds are written.
TEST_F(Follower, TheReloadsSecondsAreNotWrittenAgain) {
    const Values v{1.0f, 2.0f, 3.0f, 4.0f, 0, 0, 0, 0};
    const long long t0 = kMidnight + 600;
    Live(Primary(t0));
    Live(Supplemental(v));
    std::vector<Sample> old;
    for (long long t = t0 - 300; t < t0; ++t) {
        Sample s;
        s.t = static_cast<std::uint32_t>(t);
        // With these flags the old samples look like whole seconds. Without them they could be
        // missing from the file just for having no values, and the test would prove nothing.
        s.flags = Sample::kConnected | Sample::kOscillator | Sample::kAlarms;
        old.push_back(s);
    }
    // The 300 samples are older than the row already written, so they come into the history behind
    // the follower's place. The look after this must neither write them nor lose that place.
    history_.Restore(old);
    follower_.Look();
    Live(Primary(t0 + 1));
    Live(Supplemental(v));
    const std::vector<std::string> rows = Rows(t0);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].substr(0, 21), "2027-01-05T00:10:00Z,");
    EXPECT_EQ(rows[2].substr(0, 21), "2027-01-05T00:10:01Z,");
}

// A receiver whose time goes back (it started with a date ahead of the truth, or says a second
// again): its rows go on in the order it sent them.
TEST_F(Follower, ATimeThatGoesBackIsWrittenAsItCame) {
    const Values v{1.0f, 2.0f, 3.0f, 4.0f, 0, 0, 0, 0};
    const long long t0 = kMidnight + 40'000;
    // An hour back, then one second said twice. All of it stays within one UTC day, so a single
    // file shows the order.
    for (long long t : {t0, t0 + 1, t0 + 2, t0 - 3600, t0 - 3599, t0 - 3599, t0 - 3598}) {
        Live(Primary(t));
        Live(Supplemental(v));
    }
    std::vector<std::string> rows = Rows(t0), times;
    // Characters 11 to 18 of a row are its time of day; 40,000 seconds after midnight is 11:06:40.
    for (std::size_t i = 1; i < rows.size(); ++i) times.push_back(rows[i].substr(11, 8));
    // The rows are neither sorted nor thinned out: 10:06:41 stands twice because it was sent
    // twice.
    EXPECT_EQ(times, (std::vector<std::string>{"11:06:40", "11:06:41", "11:06:42", "10:06:40", "10:06:41",
                                               "10:06:41", "10:06:42"}));
}

}  // namespace
