// The web page's history: one sample per primary timing packet with the supplemental values
// that came after it, "No contact" marked once, a ring that keeps the last day; and its JSON.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "json_arrays.h"
#include "metrics/history.h"
#include "metrics/state.h"
#include "metrics/web_data.h"
#include "platform.h"
#include "wire_encoding.h"

namespace {

using skv::metrics::History;
using skv::metrics::Sample;

// Feeds hand-built receiver states into the history ring, then compares the samples copied out of
// it and the JSON made from them. A primary state opens a sample, a supplemental one fills the
// sample just opened, and a loss of contact adds an empty one. Most tests own their ring; the
// publishing test goes through the process-wide one, which does not exist until KeepHistory is
// called, so its null check has to come first.
constexpr long long kStart = 1'800'000'000;  // 2027-01-15T08:00:00Z

// Builds the packet whose sample must come out at unixSecond. With utc false, kStart is shown as
// 08:00:18 with an offset of 18, and the history has to take it back to 1800000000.
RECEIVERSTATE Primary(long long unixSecond, bool utc = true) {
    RECEIVERSTATE s{};
    s.uKind = RS_PRIMARY;
    // GPS time runs 18 s ahead of UTC; the sample's time is UTC either way.
    const long long shown = unixSecond + (utc ? 0 : 18);
    int y = 0, m = 0, d = 0;
    wire::CivilFromDays(shown / 86400, y, m, d);
    s.wYear = static_cast<WORD>(y), s.bMonth = static_cast<BYTE>(m), s.bDay = static_cast<BYTE>(d);
    s.bHours = static_cast<BYTE>(shown % 86400 / 3600);
    s.bMinutes = static_cast<BYTE>(shown % 3600 / 60);
    s.bSeconds = static_cast<BYTE>(shown % 60);
    s.fUtc = utc ? TRUE : FALSE;
    // Set in the UTC case too, so a history that subtracted the offset without looking at fUtc
    // would be 18 s off.
    s.sUtcOffset = 18;
    return s;
}

// Values other than pps and mode are fixed, and the JSON test expects them literally.
RECEIVERSTATE Supplemental(float pps, int mode = 0) {
    RECEIVERSTATE s{};
    s.uKind = RS_SUPPLEMENTAL;
    s.iDisciplineMode = mode;
    s.iGpsStatus = 8;
    s.flPpsOffsetNs = pps, s.flFrequencyOffsetPpb = -0.07f, s.flDacVolts = 1.2345f, s.flTemperatureC = 41.3f;
    return s;
}

// For kinds that carry no data; the other fields stay zero.
RECEIVERSTATE Kind(UINT kind) {
    RECEIVERSTATE s{};
    s.uKind = kind;
    return s;
}

// A NaN in pps stands for a sample without oscillator values, so one field gives both the presence
// and the value to expect.
struct Expected {
    long long t;
    bool connected;
    float pps;  // NaN: no supplemental values
};

TEST(History, OneSamplePerPrimaryWithTheSupplementalAfterIt) {
    const float none = std::nanf("");
    struct Case {
        const char* name;
        std::vector<RECEIVERSTATE> fed;
        std::vector<Expected> samples;
    };
    // In the no-contact case the second mark adds nothing, and the supplemental with 3.0 finds no
    // open sample and is dropped. The mark itself gets kStart + 1, one second after the last
    // primary.
    const Case cases[] = {
        {"primary then supplemental", {Primary(kStart), Supplemental(1.5f)}, {{kStart, true, 1.5f}}},
        {"GPS time is taken to UTC", {Primary(kStart, false), Supplemental(1.5f)}, {{kStart, true, 1.5f}}},
        {"a second supplemental changes nothing",
         {Primary(kStart), Supplemental(1.5f), Supplemental(9.0f)},
         {{kStart, true, 1.5f}}},
        {"a supplemental before any primary has no sample", {Supplemental(9.0f), Primary(kStart)}, {{kStart, true, none}}},
        {"a primary without its supplemental keeps no values",
         {Primary(kStart), Primary(kStart + 1), Supplemental(2.5f)},
         {{kStart, true, none}, {kStart + 1, true, 2.5f}}},
        {"no contact is marked once, a second after the data",
         {Primary(kStart), Supplemental(1.5f), Kind(RS_NO_CONTACT), Kind(RS_NO_CONTACT), Supplemental(3.0f),
          Primary(kStart + 60), Supplemental(4.0f)},
         {{kStart, true, 1.5f}, {kStart + 1, false, none}, {kStart + 60, true, 4.0f}}},
        {"no contact before any data is no sample", {Kind(RS_NO_CONTACT), Kind(RS_IGNORED)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 16 places are more than any case fills, so nothing is overwritten and the first number
        // copied is 0.
        History history(16);
        for (const RECEIVERSTATE& s : c.fed) history.Record(s);
        std::vector<Sample> got;
        EXPECT_EQ(history.Copy(0, got), 0u);
        ASSERT_EQ(got.size(), c.samples.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].t, c.samples[i].t);
            EXPECT_EQ(got[i].Connected(), c.samples[i].connected);
            // Presence is compared first, because NaN is not equal to itself and would fail the
            // value check.
            EXPECT_EQ(got[i].HasOscillator(), !std::isnan(c.samples[i].pps));
            if (got[i].HasOscillator()) {
                EXPECT_EQ(got[i].ppsNs, c.samples[i].pps);
            }
        }
    }
}

TEST(History, TheRingKeepsTheLastDayInOrder) {
    History history(skv::metrics::kHistorySamples);
    // 87400 samples go into 86400 places, so numbers 0 to 999 are overwritten and the oldest one
    // left is 1000.
    const std::size_t extra = 1000;
    for (std::size_t i = 0; i < skv::metrics::kHistorySamples + extra; ++i) {
        history.Record(Primary(kStart + static_cast<long long>(i)));
        history.Record(Supplemental(static_cast<float>(i % 1000)));
    }
    EXPECT_EQ(history.Next(), skv::metrics::kHistorySamples + extra);
    std::vector<Sample> got;
    // Copy returns the number of the first sample it delivers, which is later than the one asked
    // for when that has been overwritten.
    EXPECT_EQ(history.Copy(0, got), extra) << "the oldest kept";
    ASSERT_EQ(got.size(), skv::metrics::kHistorySamples);
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i].t, kStart + static_cast<long long>(extra + i)) << "across the ring's end, at " << i;
    // The last i is 87399, so its value is 399.
    EXPECT_EQ(got.back().ppsNs, static_cast<float>((skv::metrics::kHistorySamples + extra - 1) % 1000));

    struct Case {
        std::uint64_t from;
        std::uint64_t first;
        std::size_t count;
    };
    const std::uint64_t next = history.Next();
    // With next at 87400: from 87395 gives five samples, from next gives none, a number beyond the
    // end is drawn back to next, and 1 is raised to 1000. The vector still holds the earlier
    // result, so the sizes also show that Copy replaces its contents.
    for (const Case& c : {Case{next - 5, next - 5, 5}, Case{next, next, 0}, Case{next + 100, next, 0}, Case{1, extra, 86400}}) {
        SCOPED_TRACE(c.from);
        EXPECT_EQ(history.Copy(c.from, got), c.first);
        EXPECT_EQ(got.size(), c.count);
    }
}

TEST(History, PublishingFeedsItOnceKeptAndAllocatesNothing) {
    RECEIVERSTATE primary = Primary(kStart), supplemental = Supplemental(1.5f);
    // Without the endpoint nothing is kept.
    PublishReceiverState(&primary);
    EXPECT_EQ(skv::metrics::TheHistory(), nullptr);

    skv::metrics::KeepHistory();
    History* history = skv::metrics::TheHistory();
    ASSERT_NE(history, nullptr);
    // The count of 100 below needs a start from zero.
    history->Clear();
    // Created after the ring has its memory, so only what publishing itself allocates is counted.
    AllocationCounter counter;
    for (int i = 0; i < 100; ++i) {
        PublishReceiverState(&primary);
        PublishReceiverState(&supplemental);
    }
    EXPECT_EQ(counter.Count(), 0);
    // The 200 states make one sample per primary, even though the time is the same in each.
    EXPECT_EQ(history->Next(), 100u);
}

TEST(HistoryJson, ArraysOfEqualLengthInBaseUnitsOrNull) {
    History history(16);
    // Four states give three samples: a full one, one without its supplemental, and the no-contact
    // mark at kStart + 2.
    for (const RECEIVERSTATE& s : {Primary(kStart), Supplemental(-12.5f, 2), Primary(kStart + 1), Kind(RS_NO_CONTACT)})
        history.Record(s);
    std::vector<Sample> samples;
    history.Copy(0, samples);
    std::string text;
    skv::metrics::AppendHistoryJson(text, samples, 0, history.Next());
    EXPECT_EQ(json::ReadNumber(text, "first"), 0);
    EXPECT_EQ(json::ReadNumber(text, "next"), 3);
    // The capacity is the constant for a full day, not the 16 of this ring.
    EXPECT_EQ(json::ReadNumber(text, "capacity"), static_cast<double>(skv::metrics::kHistorySamples)) << "what the page keeps";
    const json::Arrays arrays = json::ReadArrays(text);
    // Compared as JSON text, so -0.07 must be printed in short form and not as a widened float.
    // Missing values are null, which keeps the arrays the same length; connected has a value in
    // each place.
    const std::map<std::string, std::vector<std::string>> expected = {
        {"t", {"1800000000", "1800000001", "1800000002"}},
        {"pps_ns", {"-12.5", "null", "null"}},
        {"mhz_ppb", {"-0.07", "null", "null"}},
        {"dac_v", {"1.2345", "null", "null"}},
        {"temp_c", {"41.3", "null", "null"}},
        {"mode", {"2", "null", "null"}},
        {"gps_status", {"8", "null", "null"}},
        {"connected", {"true", "true", "false"}},
    };
    EXPECT_EQ(arrays, expected) << text;

    // The function appends, so the earlier text has to go first.
    text.clear();
    // An empty range, first equal to next, as when a reader is already up to date.
    skv::metrics::AppendHistoryJson(text, {}, 7, 7);
    for (const auto& [key, values] : json::ReadArrays(text)) EXPECT_TRUE(values.empty()) << key;
}

}  // namespace
