// The history: one second per primary timing packet with the supplemental values that came after
// it, "No contact" marked once, a ring by UTC second that keeps its capacity back from the newest
// second, older seconds put back behind the live ones, the alarm words of each second; its JSON.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "app/app.h"
#include "json_arrays.h"
#include "metrics/history.h"
#include "metrics/state.h"
#include "web/web_data.h"
#include "platform.h"
#include "wire_encoding.h"

namespace {

using skv::metrics::Held;
using skv::metrics::History;
using skv::metrics::Sample;

// Feeds hand-made receiver packets and reloaded samples to a history of seconds, then reads it
// back as samples or as JSON. A primary packet opens a second and the supplemental after it fills
// in the values, so the helpers record them in that order; restored samples go in by a separate
// call and must give way to live ones. Many tests give a sample a value derived from its second,
// which shows a slot left over from an earlier lap. One test uses the history shared by the whole
// process, which does not exist until it is asked for; the others build their own.
constexpr long long kStart = 1'800'000'000;  // 2027-01-15T08:00:00Z

// Builds the packet's calendar fields from a Unix second. With `utc` false they run 18 s ahead
// while llUtcSecond stays as given: kStart then shows 08:00:18 but must still be stored as kStart.
RECEIVERSTATE Primary(long long unixSecond, bool utc = true) {
    RECEIVERSTATE s{};
    s.uKind = RS_PRIMARY;
    // GPS time runs 18 s ahead of UTC; the sample's time is UTC either way.
    const long long shown = unixSecond + (utc ? 0 : 18);
    int y = 0, m = 0, d = 0;
    // Whole days since 1970 give the date and the remainder gives the time: kStart is 20'833 days
    // and 28'800 s, which is 08:00:00.
    wire::CivilFromDays(shown / 86400, y, m, d);
    s.wYear = static_cast<WORD>(y), s.bMonth = static_cast<BYTE>(m), s.bDay = static_cast<BYTE>(d);
    s.bHours = static_cast<BYTE>(shown % 86400 / 3600);
    s.bMinutes = static_cast<BYTE>(shown % 3600 / 60);
    s.bSeconds = static_cast<BYTE>(shown % 60);
    s.fUtc = utc ? TRUE : FALSE;
    s.sUtcOffset = 18;
    s.llUtcSecond = unixSecond;
    return s;
}

// Carries no time of its own, so where its values land depends on the primary recorded before it.
// The fixed readings and the status 8 are repeated as literals in the checks of the first test and
// of the JSON; change them together.
RECEIVERSTATE Supplemental(float pps, int mode = 0, WORD critical = 0, WORD minor = 0) {
    RECEIVERSTATE s{};
    s.uKind = RS_SUPPLEMENTAL;
    s.iDisciplineMode = mode;
    s.iGpsStatus = 8;
    s.wCriticalAlarms = critical, s.wMinorAlarms = minor;
    s.flPpsOffsetNs = pps, s.flFrequencyOffsetPpb = -0.07f, s.flDacVolts = 1.2345f, s.flTemperatureC = 41.3f;
    return s;
}

// A packet with nothing but its kind, enough for those that bring no time or values.
RECEIVERSTATE Kind(UINT kind) {
    RECEIVERSTATE s{};
    s.uKind = kind;
    return s;
}

// The order matters: a supplemental recorded first would belong to the second before, or to none.
void Second(History& history, long long t, float pps, WORD critical = 0, WORD minor = 0) {
    history.Record(Primary(t));
    history.Record(Supplemental(pps, 0, critical, minor));
}

// A sample as the log's reload hands it over. Its flags do not mark it as restored; the tests
// expect History::Restore to add that. The readings differ from those of Supplemental, so the two
// sources can be told apart.
Sample Restored(long long t, float pps, std::uint16_t critical = 0, std::uint16_t minor = 0) {
    Sample s;
    s.t = static_cast<std::uint32_t>(t);
    s.ppsNs = pps, s.mhzPpb = 0.5f, s.dacV = 2.0f, s.tempC = 40.0f;
    s.criticalAlarms = critical, s.minorAlarms = minor;
    s.flags = Sample::kConnected | Sample::kOscillator | Sample::kAlarms;
    return s;
}

// Widens the times to signed 64 bits, so that they compare directly with lists written as kStart
// plus or minus something.
std::vector<long long> Seconds(const std::vector<Sample>& samples) {
    std::vector<long long> t;
    for (const Sample& s : samples) t.push_back(s.t);
    return t;
}

struct Expected {
    long long t;
    bool connected;
    float pps;  // NaN: no supplemental values
};

TEST(History, OneSecondPerPrimaryWithTheSupplementalAfterIt) {
    // NaN stands for "no values" because zero is a reading a receiver can send.
    const float none = std::nanf("");
    struct Case {
        const char* name;
        std::vector<RECEIVERSTATE> fed;
        std::vector<Expected> samples;
    };
    // In the no-contact case the mark takes kStart + 1, the second after the last data. The
    // repeated no-contact adds nothing, and the supplemental of 3.0 after the mark is dropped,
    // since no primary has opened a second for it.
    const Case cases[] = {
        {"primary then supplemental", {Primary(kStart), Supplemental(1.5f)}, {{kStart, true, 1.5f}}},
        {"GPS time is taken to UTC", {Primary(kStart, false), Supplemental(1.5f)}, {{kStart, true, 1.5f}}},
        {"a second supplemental changes nothing",
         {Primary(kStart), Supplemental(1.5f), Supplemental(9.0f)},
         {{kStart, true, 1.5f}}},
        {"a supplemental before any primary has no second", {Supplemental(9.0f), Primary(kStart)}, {{kStart, true, none}}},
        {"a primary without its supplemental keeps no values",
         {Primary(kStart), Primary(kStart + 1), Supplemental(2.5f)},
         {{kStart, true, none}, {kStart + 1, true, 2.5f}}},
        {"no contact is marked once, a second after the data",
         {Primary(kStart), Supplemental(1.5f), Kind(RS_NO_CONTACT), Kind(RS_NO_CONTACT), Supplemental(3.0f),
          Primary(kStart + 60), Supplemental(4.0f)},
         {{kStart, true, 1.5f}, {kStart + 1, false, none}, {kStart + 60, true, 4.0f}}},
        {"no contact before any data is no second", {Kind(RS_NO_CONTACT), Kind(RS_IGNORED)}, {}},
        {"the same second again is written again",
         {Primary(kStart), Supplemental(1.5f), Primary(kStart), Supplemental(2.5f)},
         {{kStart, true, 2.5f}}},
        {"a second back in time takes its own place",
         {Primary(kStart + 5), Supplemental(1.5f), Primary(kStart + 2), Supplemental(2.5f)},
         {{kStart + 2, true, 2.5f}, {kStart + 5, true, 1.5f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new history for each case, with room for the widest gap among them, 60 seconds.
        History history(100);
        for (const RECEIVERSTATE& s : c.fed) history.Record(s);
        std::vector<Sample> got;
        const Held held = history.Copy(0, got);
        ASSERT_EQ(got.size(), c.samples.size());
        // front() and back() need at least one sample, and one case expects none.
        if (!got.empty()) {
            EXPECT_EQ(held.first, got.front().t);
            // `next` is one past the newest held second, the place from which a reader goes on.
            EXPECT_EQ(held.next, got.back().t + 1u);
        }
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].t, c.samples[i].t);
            EXPECT_EQ(got[i].Connected(), c.samples[i].connected);
            // The flag decides whether the readings mean anything, so they are compared only when
            // it is set.
            EXPECT_EQ(got[i].HasOscillator(), !std::isnan(c.samples[i].pps));
            EXPECT_FALSE(got[i].Restored());
            if (got[i].HasOscillator()) {
                EXPECT_EQ(got[i].ppsNs, c.samples[i].pps);
                EXPECT_EQ(got[i].mhzPpb, -0.07f);
                EXPECT_EQ(got[i].dacV, 1.2345f);
                EXPECT_EQ(got[i].tempC, 41.3f);
                EXPECT_EQ(got[i].gpsStatus, 8);
            }
        }
    }
}

TEST(History, TheRingKeepsItsCapacityBackFromTheNewestSecond) {
    const std::size_t capacity = 1000, extra = 250;
    History history(capacity);
    // The value repeats the index, so a slot that kept an old lap's reading would show even if its
    // time were right. 1250 seconds go into room for 1000, which pushes out the first 250.
    for (std::size_t i = 0; i < capacity + extra; ++i) Second(history, kStart + static_cast<long long>(i), static_cast<float>(i));
    const std::uint64_t next = kStart + capacity + extra;
    EXPECT_EQ(history.Next(), next);
    std::vector<Sample> got;
    Held held = history.Copy(0, got);
    EXPECT_EQ(held.first, kStart + extra) << "the oldest kept";
    EXPECT_EQ(held.next, next);
    ASSERT_EQ(got.size(), capacity);
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].t, kStart + static_cast<long long>(extra + i)) << "across the ring's end, at " << i;
        ASSERT_EQ(got[i].ppsNs, static_cast<float>(extra + i));
    }

    // `first` and `next` are what the history holds, whatever was asked.
    struct Case {
        // Both ends of the range are included: 300 to 309 is ten seconds, 300 to 300 is one, and
        // 300 to 299 is none.
        std::uint64_t from, to;
        std::uint64_t first;
        std::size_t count;
    };
    // A range that finds nothing answers with `first` equal to `next`, whether it lies ahead of
    // the newest second, behind the oldest or is reversed.
    const Case cases[] = {
        {next - 5, UINT64_MAX, next - 5, 5},
        {next, UINT64_MAX, next, 0},
        {next + 100, UINT64_MAX, next, 0},
        {1, UINT64_MAX, kStart + extra, capacity},
        {kStart, kStart + extra - 1, next, 0},  // gone from the ring
        {kStart + 300, kStart + 309, kStart + 300, 10},
        {kStart + 300, kStart + 300, kStart + 300, 1},
        {kStart + 300, kStart + 299, next, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << ".." << c.to);
        // `got` still holds the samples of the case before, so the size check also requires Copy
        // to replace the contents rather than add to them.
        held = history.Copy(c.from, c.to, got);
        EXPECT_EQ(held.first, c.first);
        EXPECT_EQ(held.next, next);
        EXPECT_EQ(got.size(), c.count);
    }

    // Piece by piece, the same seconds.
    std::vector<Sample> part, whole;
    // 0 has two meanings here: passed in it starts at the oldest second, and returned it says that
    // nothing is left. That is why the loop tests it after the call.
    std::uint64_t from = 0, pieces = 0;
    do {
        from = history.CopyPart(from, UINT64_MAX, 64, part);
        whole.insert(whole.end(), part.begin(), part.end());
        ++pieces;
    } while (from != 0);
    history.Copy(0, got);
    EXPECT_EQ(Seconds(whole), Seconds(got));
    // Rounded up: 1000 seconds are 15 pieces of 64 and a last one of 40, so 16.
    EXPECT_EQ(pieces, (capacity + 63) / 64);
}

// After every second of several laps the ring holds exactly the newest `capacity` seconds,
// whatever the capacity is beside the ring's blocks of 64 seconds.
TEST(History, EverySecondOfEveryLapKeepsTheCapacityBehindIt) {
    // The sizes sit just below, at and just above one block, then at one that is no multiple of
    // 64. An error in rounding the capacity to blocks shows at one of these.
    for (std::size_t capacity : {1, 63, 64, 65, 1000}) {
        SCOPED_TRACE(capacity);
        History history(capacity);
        std::vector<Sample> got;
        // The extra 70 seconds take even a capacity of 1 across a block boundary.
        for (std::size_t i = 0; i < 3 * capacity + 70; ++i) {
            // kStart is a multiple of 64, so the added 7 makes the run begin inside a block rather
            // than at its edge.
            const long long t = kStart + 7 + static_cast<long long>(i);
            Second(history, t, static_cast<float>(i));
            // Reading after each second, not just at the end, catches one that is dropped too
            // early or kept too long at some point of the lap.
            history.Copy(0, got);
            // Until the ring is full it holds what was written. With capacity 63 and i at 99 it
            // holds 63 seconds, and the oldest carries the value 37.
            const std::size_t held = std::min(i + 1, capacity);
            ASSERT_EQ(got.size(), held) << "after " << i;
            ASSERT_EQ(got.front().t, t - static_cast<long long>(held) + 1) << "after " << i;
            ASSERT_EQ(got.front().ppsNs, static_cast<float>(i + 1 - held)) << "after " << i;
        }
    }
}

// The seconds a gap leaves out are no samples, and `first` is the held second after the asked one.
TEST(History, GapsAreNoSamplesAndFirstIsTheHeldSecond) {
    History history(100);
    for (long long t : {kStart, kStart + 1, kStart + 2, kStart + 10, kStart + 11}) Second(history, t, 1.0f);
    std::vector<Sample> got;
    // The asked second lies in the gap, so the answer begins at the next one held, seven seconds
    // later.
    const Held held = history.Copy(kStart + 3, got);
    EXPECT_EQ(held.first, kStart + 10);
    EXPECT_EQ(held.next, kStart + 12);
    EXPECT_EQ(Seconds(got), (std::vector<long long>{kStart + 10, kStart + 11}));
}

TEST(History, TimeThatJumpsMovesTheRing) {
    struct Case {
        const char* name;
        std::vector<long long> seconds;
        std::vector<long long> held;
    };
    // With room for 100, a newest second of kStart + 500 reaches back to kStart + 401, so the
    // early ones are out. For the last two cases count in 64s from kStart, itself a multiple of
    // 64: kStart - 550 lies nine blocks back and kStart - 600 ten. They land in different places
    // of the ring, and just the first of them takes over kStart's block.
    const Case cases[] = {
        {"forward past the ring: only the new second", {kStart, kStart + 1, kStart + 500}, {kStart + 500}},
        {"forward within the ring: both", {kStart, kStart + 50}, {kStart, kStart + 50}},
        {"back past the ring: the history goes on from there", {kStart, kStart + 1, kStart - 500}, {kStart - 500}},
        // The seconds are still in their slots: coming back shows them again, but for those that
        // shared their block of 64 with the stray second (kStart - 550 shares kStart's).
        {"back and forth", {kStart, kStart + 1, kStart - 600, kStart + 2}, {kStart, kStart + 1, kStart + 2}},
        {"back into their block and forth", {kStart, kStart + 1, kStart - 550, kStart + 2}, {kStart + 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        History history(100);
        for (long long t : c.seconds) Second(history, t, 1.0f);
        std::vector<Sample> got;
        history.Copy(0, got);
        EXPECT_EQ(Seconds(got), c.held);
    }
}

TEST(History, RestoredSecondsFillInBehindTheLiveOnes) {
    History history(100);
    // Already complete, so the restored copy of this second must leave its 7.0 alone.
    Second(history, kStart + 50, 7.0f);
    history.Record(Primary(kStart + 51));  // no supplemental yet: still the live second
    std::vector<Sample> restored;
    // The run overlaps both live seconds and goes on past them, as a log does that was written up
    // to a restart.
    for (long long t = kStart + 40; t <= kStart + 55; ++t) restored.push_back(Restored(t, 1.0f));
    restored.push_back(Restored(kStart - 100, 1.0f));  // older than the ring reaches
    // A restored loss of contact, newer than the live seconds: it must be taken in as a second
    // without values and become the newest.
    Sample mark;
    mark.t = kStart + 60;
    restored.push_back(mark);
    // Restoring newer seconds must not close the live one that still waits for its supplemental,
    // which comes right after this.
    history.Restore(restored);
    // The supplemental of the live second still finds it.
    history.Record(Supplemental(8.0f));

    std::vector<Sample> got;
    history.Copy(0, got);
    std::vector<long long> expected;
    for (long long t = kStart + 40; t <= kStart + 55; ++t) expected.push_back(t);
    expected.push_back(kStart + 60);
    ASSERT_EQ(Seconds(got), expected);
    for (const Sample& s : got) {
        SCOPED_TRACE(s.t - kStart);
        const bool live = s.t == kStart + 50 || s.t == kStart + 51;
        EXPECT_EQ(s.Restored(), !live);
        EXPECT_EQ(s.HasOscillator(), s.t != kStart + 60);
        EXPECT_EQ(s.Connected(), s.t != kStart + 60);
        if (s.HasOscillator()) {
            // 7.0 came with its primary, 8.0 after the reload, and 1.0 is the restored value.
            EXPECT_EQ(s.ppsNs, s.t == kStart + 50 ? 7.0f : s.t == kStart + 51 ? 8.0f : 1.0f);
        }
    }
    // Restored seconds are taken by the live ones again.
    Second(history, kStart + 52, 9.0f);
    // The live packet takes over a second that is no longer the newest: its value changes and its
    // restored mark goes.
    history.Copy(kStart + 52, kStart + 52, got);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].Restored());
    EXPECT_EQ(got[0].ppsNs, 9.0f);
}

TEST(History, EachSecondKeepsItsAlarmWords) {
    History history(1000);
    // Live: words that change now and then.
    const WORD critical[] = {0, 0, 4, 4, 4, 0, 0, 0x8000, 0x8000, 0};
    // The two words change apart and together: at index 1 just this one, at index 2 just the
    // critical one, at 9 both. 0x8000 and 0xFFFF need the full 16 bits.
    const WORD minor[] = {0, 1, 1, 1, 3, 3, 0, 0, 0xFFFF, 0};
    for (int i = 0; i < 10; ++i) Second(history, kStart + 100 + i, 1.0f, critical[i], minor[i]);
    // Restored seconds before, between (a gap in the live ones) and with other words.
    history.Record(Primary(kStart + 115));
    // Recorded before the gap in front of it is filled, so the restored words 9 and 9 must go in
    // between without spreading to this second or to the last live one before the gap.
    history.Record(Supplemental(1.0f, 0, 2, 2));
    std::vector<Sample> restored;
    // The minor word is the second's own number, 90 to 99, so it changes at each step and a shift
    // by one would show.
    for (long long t = kStart + 90; t < kStart + 100; ++t) restored.push_back(Restored(t, 1.0f, 7, static_cast<std::uint16_t>(t - kStart)));
    for (long long t = kStart + 110; t < kStart + 115; ++t) restored.push_back(Restored(t, 1.0f, 9, 9));
    history.Restore(restored);

    std::vector<Sample> got;
    history.Copy(0, got);
    // Ten restored, ten live, five restored in the gap and the one live second after it.
    ASSERT_EQ(got.size(), 26u);
    for (const Sample& s : got) {
        SCOPED_TRACE(s.t - kStart);
        const long long i = s.t - kStart;
        ASSERT_TRUE(s.HasAlarms());
        if (i < 100) {
            EXPECT_EQ(s.criticalAlarms, 7);
            EXPECT_EQ(s.minorAlarms, i);
        } else if (i < 110) {
            EXPECT_EQ(s.criticalAlarms, critical[i - 100]);
            EXPECT_EQ(s.minorAlarms, minor[i - 100]);
        } else if (i < 115) {
            EXPECT_EQ(s.criticalAlarms, 9);
            EXPECT_EQ(s.minorAlarms, 9);
        } else {
            EXPECT_EQ(s.criticalAlarms, 2);
            EXPECT_EQ(s.minorAlarms, 2);
        }
    }
}

// Against a plain map of every second: random live seconds and restored runs in any order. The
// changes kept are few on purpose, so that the oldest are dropped: then a second's words may be
// unknown, never wrong.
TEST(History, AlarmWordsMatchAPlainMapOfEverySecond) {
    // About a thousand live seconds are written. They run several times round the small ring and
    // come nowhere near filling the large one.
    for (std::size_t capacity : {std::size_t{200}, std::size_t{100'000}}) {
        SCOPED_TRACE(capacity);
        History history(capacity);
        // Keeps the words of seconds that have left the ring too, so a lookup is right whatever
        // the ring still holds.
        std::map<long long, std::pair<WORD, WORD>> words;
        std::mt19937 random(5);
        // Three values make equal neighbours common, so that both runs of the same words and
        // changes between them occur.
        auto word = [&] { return static_cast<WORD>(random() % 3); };
        long long live = kStart;
        for (int round = 0; round < 300; ++round) {
            if (random() % 3) {
                for (int k = 0; k < 5; ++k, ++live) {
                    const WORD c = word(), m = word();
                    Second(history, live, 1.0f, c, m);
                    words[live] = {c, m};
                }
            } else {
                // A run of restored seconds somewhere in what the ring reaches.
                const long long oldest = live - static_cast<long long>(std::min<std::size_t>(capacity, 1500));
                // `live - oldest` is the smaller of the capacity and 1500, so the divisor is not
                // zero and the run begins before the next live second.
                const long long begin = oldest + static_cast<long long>(random() % (live - oldest));
                std::vector<Sample> run;
                // The limit is drawn anew at each pass, so the run ends by chance, after at least
                // one second and at most 20.
                for (long long t = begin; t < begin + 1 + static_cast<long long>(random() % 20) && t < live; ++t) {
                    const WORD c = word(), m = word();
                    run.push_back(Restored(t, 1.0f, c, m));
                    // A second already in the map keeps its words, whether they came live or from
                    // an earlier restored run.
                    if (!words.count(t)) words[t] = {c, m};  // the live ones win
                }
                history.Restore(run);
            }
        }
        std::vector<Sample> got;
        history.Copy(0, got);
        std::size_t unknown = 0;
        for (const Sample& s : got) {
            // Checked before the lookups below, because operator[] would quietly add a missing
            // second with zero words.
            ASSERT_TRUE(words.count(s.t)) << s.t;
            if (!s.HasAlarms()) {
                ++unknown;
                continue;
            }
            ASSERT_EQ(s.criticalAlarms, words[s.t].first) << "second " << s.t - kStart;
            ASSERT_EQ(s.minorAlarms, words[s.t].second) << "second " << s.t - kStart;
        }
        // The large ring has room for the changes of the whole run, so no second may come back
        // without its words.
        if (capacity > 10'000) {
            EXPECT_EQ(unknown, 0u);
        } else {
            EXPECT_LT(unknown, got.size()) << "the newest words are always known";
        }
    }
}

TEST(History, PublishingFeedsItOnceKeptAndAllocatesNothing) {
    // This test needs a process in which nothing has asked for the history yet, since it first
    // checks that there is none.
    RECEIVERSTATE primary = Primary(kStart), supplemental = Supplemental(1.5f);
    // Without the endpoint nothing is kept.
    PublishReceiverState(&primary);
    EXPECT_EQ(skv::metrics::TheHistory(), nullptr);

    skv::metrics::KeepHistory();
    History* history = skv::metrics::TheHistory();
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->Capacity(), skv::metrics::kHistorySamples) << "a day without a log";
    // Starts from an empty history, so that the last check depends on what is recorded here alone.
    history->Clear();
    // Set after the history exists: its own memory may be allocated, but taking in packets may
    // not.
    AllocationCounter counter;
    for (int i = 0; i < 100; ++i) {
        primary = Primary(kStart + i);
        supplemental.wMinorAlarms = static_cast<WORD>(i % 7);  // a change of words most seconds
        PublishReceiverState(&primary);
        PublishReceiverState(&supplemental);
    }
    history->Record(Kind(RS_NO_CONTACT));  // (publishing it says so in a line)
    EXPECT_EQ(counter.Count(), 0);
    // The loop fills kStart to kStart + 99, the loss of contact takes kStart + 100, and `next` is
    // one further.
    EXPECT_EQ(history->Next(), kStart + 101u);
}

// The second number in statm counts the process's resident pages, taken here as 4 KB each. A file
// that cannot be opened or read gives a negative result, which the caller's check for a positive
// start refuses.
long ResidentKilobytes() {
    long pages = 0, resident = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
    std::fclose(f);
    return resident * 4;
}

// A month's ring costs only the seconds written into it.
TEST(History, AMonthsRingIsResidentOnlyAsItFills) {
    // Measured before the history is built, so that memory touched by its constructor counts as
    // well.
    const long before = ResidentKilobytes();
    History history(31 * skv::metrics::kSecondsPerDay);
    for (int i = 0; i < 3600; ++i) Second(history, kStart + i, 1.0f);
    const long after = ResidentKilobytes();
    ASSERT_GT(before, 0);
    // 53 MB over 31 days is about 20 bytes a second, so an hour needs some 72 KB. The limit leaves
    // room for other growth, yet a ring written through when it is built would go far past it.
    EXPECT_LT(after - before, 4 * 1024) << "KB for an hour of a 53 MB ring";
}

TEST(History, WaitForChangeWakesOnARecord) {
    History history(16);
    // The count is taken before anything is recorded and handed back to the wait, so a change that
    // comes in between is not missed.
    const std::uint64_t seen = history.Changes();
    EXPECT_EQ(history.WaitForChange(seen, std::chrono::milliseconds(1)), seen) << "nothing changed";
    history.Record(Kind(RS_IGNORED));
    EXPECT_EQ(history.Changes(), seen) << "an ignored packet changes nothing";
    history.Record(Primary(kStart));
    // The change has already happened, so even a wait of no length returns the new count.
    EXPECT_GT(history.WaitForChange(seen, std::chrono::milliseconds(0)), seen);
}

TEST(HistoryJson, ArraysOfEqualLengthInBaseUnitsOrNull) {
    History history(16);
    // The three kinds of second: with values, connected without them, and no contact. 0x0102 reads
    // back as 258, so both bytes of the word count.
    for (const RECEIVERSTATE& s : {Primary(kStart), Supplemental(-12.5f, 2, 0x0102, 65535), Primary(kStart + 1), Kind(RS_NO_CONTACT)})
        history.Record(s);
    std::vector<Sample> samples;
    const Held held = history.Copy(0, samples);
    std::string text;
    skv::metrics::AppendHistoryJson(text, samples, held, history.Capacity(), true);
    EXPECT_EQ(json::ReadNumber(text, "first"), kStart);
    EXPECT_EQ(json::ReadNumber(text, "next"), kStart + 3);
    EXPECT_EQ(json::ReadNumber(text, "capacity"), 16) << "what the page keeps";
    EXPECT_NE(text.find("\"loading\":true"), std::string::npos) << text;
    json::Arrays arrays = json::ReadArrays(text);
    arrays.erase("modes");  // not a column: the modes' table
    // The columns stay equally long, with null where a second has no value. The last two seconds
    // are alike but for `connected`, which is what tells a missing supplemental from a lost
    // receiver.
    const std::map<std::string, std::vector<std::string>> expected = {
        {"t", {"1800000000", "1800000001", "1800000002"}},
        {"pps_ns", {"-12.5", "null", "null"}},
        {"mhz_ppb", {"-0.07", "null", "null"}},
        {"dac_v", {"1.2345", "null", "null"}},
        {"temp_c", {"41.3", "null", "null"}},
        {"mode", {"2", "null", "null"}},
        {"gps_status", {"8", "null", "null"}},
        {"critical_alarms", {"258", "null", "null"}},
        {"minor_alarms", {"65535", "null", "null"}},
        {"connected", {"true", "true", "false"}},
    };
    EXPECT_EQ(arrays, expected) << text;

    // The JSON is appended, so the text of the first part has to go before the next one is read.
    text.clear();
    skv::metrics::AppendHistoryJson(text, {}, {7, 7}, 16, false);
    EXPECT_NE(text.find("\"loading\":false"), std::string::npos) << text;
    // With no samples the columns must be empty arrays rather than hold nulls.
    for (const auto& [key, values] : json::ReadArrays(text)) EXPECT_TRUE(values.empty()) << key;
}

// The page names, judges and colours the modes from what the monitor's window handed over, a
// mode at its own index; a mode past the table has no entry and the page shows its number.
TEST(HistoryJson, CarriesTheModesAsTheWindowNamesAndJudgesThem) {
    // Has to come before the JSON is written, which takes its table of modes from what was
    // published.
    PublishDisciplineModes();
    std::string text;
    skv::metrics::AppendHistoryJson(text, {}, {7, 7}, 16, false);
    const std::size_t at = text.find("\"modes\":[");
    ASSERT_NE(at, std::string::npos) << text;
    // Cuts up to the first closing bracket, which ends the table as long as no mode's name
    // contains one.
    const std::string modes = text.substr(at, text.find(']', at) - at + 1);
    // The place in the array is the mode's number, so the unnamed entry at 5 has to stay: without
    // it "Disabled" would move from 6 to 5.
    EXPECT_EQ(modes,
              R"("modes":[{"name":"Normal","holdover":false,"locked":true,"colour":"#00ff00"},)"
              R"({"name":"Power Up","holdover":false,"locked":false,"colour":"#ff0000"},)"
              R"({"name":"Auto Holdover","holdover":true,"locked":false,"colour":"#ffff00"},)"
              R"({"name":"Manual Holdover","holdover":true,"locked":false,"colour":"#ffff00"},)"
              R"({"name":"Recovery","holdover":false,"locked":false,"colour":"#ffff00"},)"
              R"({"name":"","holdover":false,"locked":false,"colour":"#ff0000"},)"
              R"({"name":"Disabled","holdover":false,"locked":false,"colour":"#ff0000"}])");
}

}  // namespace
