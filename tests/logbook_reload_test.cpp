// The log read back: the days kept, oldest first, each whole row once, torn and foreign lines
// skipped, behind the live seconds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "logbook/day_files.h"
#include "logbook/reload.h"
#include "metrics/history.h"
#include "metrics/history_csv.h"

namespace {

namespace fs = std::filesystem;
using skv::logbook::Day;
using skv::metrics::History;
using skv::metrics::Sample;

constexpr Day kToday = 20822;  // 2027-01-04
constexpr long long kDayStart = kToday * 86400;

std::string Row(long long t, float pps) {
    Sample s;
    s.t = static_cast<std::uint32_t>(t);
    s.ppsNs = pps, s.mhzPpb = 0.5f, s.dacV = 2.0f, s.tempC = 40.0f;
    s.flags = Sample::kConnected | Sample::kOscillator | Sample::kAlarms;
    std::string row;
    skv::metrics::AppendCsvRow(row, s);
    return row;
}

class Reload : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) / ("reload-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        ASSERT_TRUE(directory_.Open(dir_.string()));
    }
    void TearDown() override { fs::remove_all(dir_); }
    void Write(Day day, const std::string& text) {
        std::ofstream(dir_ / skv::logbook::FileNameOf(day), std::ios::binary) << text;
    }
    std::vector<Sample> Held() const {
        std::vector<Sample> out;
        history_.Copy(0, out);
        return out;
    }

    fs::path dir_;
    skv::logbook::Directory directory_;
    History history_{31 * 86400};
};

TEST_F(Reload, TakesEachWholeRowOnceAndSkipsTheRest) {
    const std::string header(skv::metrics::kCsvHeader);
    // What a run killed mid-row, started again and killed again leaves: a torn row mended by a
    // line end, rows out of order after the receiver's time went back, one second twice, a blank
    // line, a foreign line and a torn last row.
    Write(kToday, header + Row(kDayStart + 10, 1) + Row(kDayStart + 11, 2) + "2027-01-04T00:00:12Z,3,0.5\n" + header +
                      Row(kDayStart + 13, 4) + Row(kDayStart + 5, 5) + Row(kDayStart + 13, 6) + "\n" +
                      "written by hand\n" + Row(kDayStart + 14, 7).substr(0, 30));
    EXPECT_EQ(skv::logbook::Reload(directory_, history_, kToday, 31).rows, 4u);
    const std::vector<Sample> held = Held();
    ASSERT_EQ(held.size(), 4u);
    const long long seconds[] = {5, 10, 11, 13};
    const float pps[] = {5, 1, 2, 4};  // of a second said twice, the first row
    for (std::size_t i = 0; i < held.size(); ++i) {
        EXPECT_EQ(held[i].t, kDayStart + seconds[i]);
        EXPECT_EQ(held[i].ppsNs, pps[i]);
        EXPECT_TRUE(held[i].Restored());
    }
}

TEST_F(Reload, ReadsTheDaysKeptAndLeavesLiveSecondsAsTheyAre) {
    const std::string header(skv::metrics::kCsvHeader);
    for (Day day : {kToday - 40, kToday - 30, kToday - 1, kToday, kToday + 2}) {
        const long long t = day * 86400 + 43'200;
        Write(day, header + Row(t, static_cast<float>(day - kToday)) + Row(t + 1, 0));
    }
    // A live second the reload meets: the live one stays.
    RECEIVERSTATE primary{};
    primary.uKind = RS_PRIMARY;
    primary.wYear = 2027, primary.bMonth = 1, primary.bDay = 4, primary.bHours = 12, primary.bMinutes = 0,
    primary.bSeconds = 1, primary.fUtc = TRUE, primary.llUtcSecond = kToday * 86400 + 43'201;
    history_.Record(primary);
    skv::logbook::Reload(directory_, history_, kToday, 31);
    std::vector<long long> days;
    for (const Sample& s : Held())
        if (s.t % 86400 == 43'200) days.push_back(s.t / 86400 - kToday);
    // Not 40 days back (not kept), nor two days ahead (a receiver's wrong date); 30 back is.
    EXPECT_EQ(days, (std::vector<long long>{-30, -1, 0}));
    std::vector<Sample> one;
    history_.Copy(kDayStart + 43'201, kDayStart + 43'201, one);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_FALSE(one[0].Restored());
    EXPECT_FALSE(one[0].HasOscillator());
}

}  // namespace
