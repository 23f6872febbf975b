// The shared record as the endpoint and --status render it, and the endpoint's address.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "allocation_counter.h"
#include "core/listen_address.h"
#include "core/settings.h"
#include "metrics/exposition.h"
#include "metrics/state.h"
#include "metrics/status_text.h"
#include "platform.h"
#include "status/status_record.h"

namespace {

using skv::labels::ScreenRecord;
using skv::metrics::Snapshot;
using skv::metrics::Status;

// Nanoseconds since the Unix epoch, so 1.8e18 here is 1.8e9 seconds, well inside a 64-bit integer.
// Fed stamps each state with it, which is why the last packet's timestamp is expected as 1.8e9.
constexpr std::int64_t kArrival = 1'800'000'000'000'000'000;  // 2027-01-15T08:00:00Z

// A time packet whose clock reads 08:00:02, two seconds past kArrival. The digits stay the same
// for both time scales and only their meaning changes: with utc false, llUtcSecond is
// 1'800'000'002 - 18 = 1'799'999'984, which lies 16 s before the arrival.
RECEIVERSTATE Primary(bool utc) {
    RECEIVERSTATE s{};
    s.uKind = RS_PRIMARY;
    s.wYear = 2027, s.bMonth = 1, s.bDay = 15, s.bHours = 8, s.bMinutes = 0, s.bSeconds = 2;
    s.fUtc = utc ? TRUE : FALSE;
    s.sUtcOffset = 18;
    // As the window turns it: GPS time runs 18 s ahead.
    s.llUtcSecond = 1'800'000'002 - (utc ? 0 : 18);
    return s;
}

// An oscillator packet with a distinct value in each field, so that a mixed-up field shows. The
// alarms are set in hex but rendered in decimal (0x0010 becomes 16), the activity name carries
// quotes to exercise escaping, and floats such as 1.2345f have no exact binary form, which tests
// how they are printed.
RECEIVERSTATE Supplemental() {
    RECEIVERSTATE s{};
    s.uKind = RS_SUPPLEMENTAL;
    s.iDisciplineMode = 3, s.iDisciplineActivity = 1, s.iGpsStatus = 8;
    s.dwHoldover = 75, s.wCriticalAlarms = 0x0010, s.wMinorAlarms = 0x0802;
    s.flPpsOffsetNs = 12.5f, s.flFrequencyOffsetPpb = -0.07f, s.flDacVolts = 1.2345f, s.flTemperatureC = 41.3f;
    lstrcpynW(s.szDisciplineMode, u"Manual Holdover", RS_NAME_LENGTH);
    lstrcpynW(s.szDisciplineActivity, u"Oscillator \"warming\" up", RS_NAME_LENGTH);
    lstrcpynW(s.szGpsStatus, u"No usable sats", RS_NAME_LENGTH);
    return s;
}

// Sample lines by name with labels -> value; families with their HELP and TYPE.
struct Exposition {
    // Keyed by the whole series as written, label block included, so a lookup must spell the
    // labels in the rendered order and with the rendered escapes.
    std::map<std::string, std::string> samples;
    std::map<std::string, std::string> types;
    std::set<std::string> helped;
};

// Sorts each line by its prefix into help, type or sample. A series that appears twice keeps its
// last value only, so a duplicate is not noticed here.
Exposition ParseExposition(const std::string& text) {
    Exposition e;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("# HELP ", 0) == 0) {
            // Both prefixes are seven characters long, so the family's name runs from index 7 to
            // the next space. Were there no such space, the count would still be huge and the rest
            // of the line would be taken.
            e.helped.insert(line.substr(7, line.find(' ', 7) - 7));
        } else if (line.rfind("# TYPE ", 0) == 0) {
            auto space = line.find(' ', 7);
            e.types[line.substr(7, space - 7)] = line.substr(space + 1);
        } else {
            // Split at the last space, not the first: a label's value may hold spaces itself, as
            // mode="Manual Holdover" does. This relies on the sample's value being the last thing
            // on the line.
            auto space = line.rfind(' ');
            e.samples[line.substr(0, space)] = line.substr(space + 1);
        }
    }
    return e;
}

// A missing series gives NaN, which equals nothing, so a comparison with a wanted number fails
// instead of passing on a default 0. To test that a series is absent, count it in samples, since a
// NaN here could also be a rendered one.
double Value(const Exposition& e, const std::string& series) {
    auto it = e.samples.find(series);
    if (it == e.samples.end()) return std::nan("");
    return std::strtod(it->second.c_str(), nullptr);
}

// The metrics state is shared by the whole process, so it is reset first and no test sees counts
// left by an earlier one. The states are published in the order given, and the result is a copy
// that tests may alter before rendering. With an empty list it is the state right after a reset.
Snapshot Fed(std::initializer_list<RECEIVERSTATE> states) {
    skv::metrics::Reset();
    for (const auto& s : states) skv::metrics::Publish(s, kArrival);
    return skv::metrics::Read();
}

// A label of a screen record: where it stands, how it is aligned, what it shows.
struct Shown {
    int id;
    RECT rect;
    DWORD style;
    std::u16string text;
};

// Builds the record the way a painted screen would fill it. Texts are stored by length, without a
// terminator, so one may take up all kTextLength characters. Nothing is checked here: callers must
// pass at most kMaxLabels labels and no text longer than the field.
ScreenRecord Screen(std::initializer_list<Shown> shown) {
    ScreenRecord r{};
    for (const Shown& l : shown) {
        ScreenRecord::Label& out = r.labels[r.count++];
        out.id = l.id;
        out.rect = l.rect;
        out.style = l.style;
        out.length = static_cast<std::uint32_t>(l.text.size());
        std::memcpy(out.text, l.text.data(), l.text.size() * sizeof(char16_t));
    }
    return r;
}

// What a peer would send: the record and a screen.
Status Told(const Snapshot& s, const ScreenRecord& screen = {}) { return Status{s, screen}; }

// Bare family names without labels, since that is how HELP and TYPE lines name them. The list is
// kept by hand, so a new family is checked for both lines only once it is added here.
const char* const kFamilies[] = {
    "skelvorin_receiver_connected", "skelvorin_last_packet_timestamp_seconds", "skelvorin_packets_total",
    "skelvorin_pps_offset_seconds", "skelvorin_frequency_offset_ratio", "skelvorin_dac_volts",
    "skelvorin_temperature_celsius", "skelvorin_holdover_seconds", "skelvorin_discipline_mode",
    "skelvorin_discipline_activity", "skelvorin_gps_status", "skelvorin_status_info", "skelvorin_critical_alarms",
    "skelvorin_minor_alarms", "skelvorin_receiver_time_offset_seconds", "skelvorin_arrival_delay_seconds",
    "skelvorin_clock_sets_total", "skelvorin_build_info", "skelvorin_time_feed_up", "skelvorin_time_feed_samples_total",
    "process_cpu_seconds_total", "process_resident_memory_bytes", "process_start_time_seconds",
};

TEST(MetricsExposition, ValuesOfTheFedPacketsInBaseUnits) {
    RECEIVERSTATE ignored{};
    ignored.uKind = RS_IGNORED;
    // Four packets make counts of 1 primary, 2 supplemental and 1 ignored. The ignored one stands
    // between the two others to show that it is counted without disturbing the values.
    Snapshot s = Fed({Primary(true), Supplemental(), ignored, Supplemental()});
    // Has to come after Fed, whose reset would otherwise clear these counts. One success and two
    // refusals differ in number, so swapped labels would show. The snapshot taken before does not
    // hold them, hence the second Read below.
    skv::metrics::CountClockSet(true);
    skv::metrics::CountClockSet(false);
    skv::metrics::CountClockSet(false);
    s = skv::metrics::Read();
    // The process figures are handed in, not measured: 1.5 s of CPU time, 4096 bytes resident and
    // a start at 1.7e9, so their samples can be compared exactly.
    Exposition e = ParseExposition(skv::metrics::Render(s, {1.5, 4096, 1.7e9}));

    for (const char* family : kFamilies) {
        SCOPED_TRACE(family);
        EXPECT_TRUE(e.helped.count(family));
        EXPECT_TRUE(e.types.count(family));
    }
    EXPECT_EQ(e.types["skelvorin_packets_total"], "counter");
    EXPECT_EQ(e.types["skelvorin_pps_offset_seconds"], "gauge");

    const std::pair<const char*, double> expected[] = {
        {"skelvorin_receiver_connected", 1},
        {"skelvorin_last_packet_timestamp_seconds", 1.8e9},
        {R"(skelvorin_packets_total{kind="primary"})", 1},
        {R"(skelvorin_packets_total{kind="supplemental"})", 2},
        {R"(skelvorin_packets_total{kind="ignored"})", 1},
        {"skelvorin_pps_offset_seconds", 12.5e-9},
        {"skelvorin_frequency_offset_ratio", -0.07e-9},
        {"skelvorin_dac_volts", 1.2345},
        {"skelvorin_temperature_celsius", 41.3},
        {"skelvorin_holdover_seconds", 75},
        {"skelvorin_discipline_mode", 3},
        {"skelvorin_discipline_activity", 1},
        {"skelvorin_gps_status", 8},
        {"skelvorin_critical_alarms", 16},
        {"skelvorin_minor_alarms", 0x0802},
        {"skelvorin_receiver_time_offset_seconds", 2},  // 08:00:02 UTC against 08:00:00
        {R"(skelvorin_clock_sets_total{result="ok"})", 1},
        {R"(skelvorin_clock_sets_total{result="refused"})", 2},
        {"process_cpu_seconds_total", 1.5},
        {"process_resident_memory_bytes", 4096},
        {"process_start_time_seconds", 1.7e9},
    };
    // EXPECT_DOUBLE_EQ allows only a few units in the last place of a double. A float such as
    // 1.2345f merely widened to double is much further from 1.2345 than that, so these pass only
    // if the value went through its short decimal form.
    for (const auto& [series, value] : expected) EXPECT_DOUBLE_EQ(Value(e, series), value) << series;
    // The receiver's decimal, not the float's binary tail.
    EXPECT_EQ(e.samples["skelvorin_pps_offset_seconds"], "1.25e-08");
    EXPECT_EQ(e.samples["skelvorin_dac_volts"], "1.2345");
    // Names as the screen shows them, quotes escaped.
    EXPECT_EQ(e.samples.count(
                  R"(skelvorin_status_info{mode="Manual Holdover",activity="Oscillator \"warming\" up",gps="No usable sats"})"),
              1u)
        << skv::metrics::Render(s, {});
}

TEST(MetricsExposition, GpsTimeIsTurnedToUtcForTheOffset) {
    // Read as GPS time, 08:00:02 is 07:59:44 UTC, and against an arrival at 08:00:00 that makes
    // -16. Forgetting the 18 s would give 2, the same as for a packet in UTC.
    Exposition e = ParseExposition(skv::metrics::Render(Fed({Primary(false)}), {}));
    EXPECT_DOUBLE_EQ(Value(e, "skelvorin_receiver_time_offset_seconds"), 2 - 18);
}

TEST(MetricsExposition, NoContactWithdrawsTheValuesAndKeepsTheCounts) {
    RECEIVERSTATE silent{};
    silent.uKind = RS_NO_CONTACT;
    // The silent state comes last, after one packet of each kind. The receiver's own values must
    // vanish from the exposition, because a stale reading would look like a live one, while the
    // totals go on and the last packet keeps its date.
    Exposition e = ParseExposition(skv::metrics::Render(Fed({Primary(true), Supplemental(), silent}), {}));
    EXPECT_EQ(Value(e, "skelvorin_receiver_connected"), 0);
    EXPECT_EQ(Value(e, R"(skelvorin_packets_total{kind="supplemental"})"), 1);
    EXPECT_EQ(Value(e, "skelvorin_last_packet_timestamp_seconds"), 1.8e9);
    for (const char* gone : {"skelvorin_pps_offset_seconds", "skelvorin_discipline_mode",
                             "skelvorin_receiver_time_offset_seconds", "skelvorin_minor_alarms"})
        EXPECT_EQ(e.samples.count(gone), 0u) << gone;
    // Before any packet there is nothing to date.
    e = ParseExposition(skv::metrics::Render(Fed({silent}), {}));
    // Fed publishes the silent state with kArrival too, so a missing timestamp shows that losing
    // contact does not count as a packet arriving.
    EXPECT_EQ(e.samples.count("skelvorin_last_packet_timestamp_seconds"), 0u);
}

// The text exposition format has spellings for such values, NaN and -Inf, and scrapers parse them.
// JSON has none, so a bare nan there would make the whole document unreadable to a strict parser.
TEST(MetricsExposition, ValuesThatAreNotNumbersStayValidSamples) {
    RECEIVERSTATE bad = Supplemental();
    bad.flPpsOffsetNs = std::nanf("");
    bad.flTemperatureC = -INFINITY;
    Exposition e = ParseExposition(skv::metrics::Render(Fed({bad}), {}));
    EXPECT_EQ(e.samples["skelvorin_pps_offset_seconds"], "NaN");
    EXPECT_EQ(e.samples["skelvorin_temperature_celsius"], "-Inf");
    // Reads the shared state again, which still holds the bad packet that Fed published above.
    EXPECT_EQ(skv::metrics::StatusJson(Told(skv::metrics::Read())).find("nan"), std::string::npos);
}

// Up while samples are being written: attached, the last one a moment ago.
TEST(MetricsExposition, TheTimeDaemonFeedIsUpWhileSamplesAreWritten) {
    using Kind = skv::refclock::FeedState::Kind;
    // In nanoseconds, the unit of kArrival, so that the two can be subtracted.
    constexpr std::int64_t kSecond = 1'000'000'000;
    struct Case {
        const char* name;
        Kind kind;
        // An age in nanoseconds before kArrival. With -1 the feed's stamp becomes 0, which stands
        // for no sample written.
        std::int64_t lastSampleAgo;  // -1: none yet
        bool up;
    } cases[] = {
        {"off", Kind::Off, -1, false},
        {"waiting", Kind::Waiting, -1, false},
        {"attached, nothing written yet", Kind::Attached, -1, false},
        {"attached, a sample a second ago", Kind::Attached, kSecond, true},
        {"attached, the receiver unsure for a while", Kind::Attached, 10 * kSecond, false},
        {"refused", Kind::Refused, kSecond, false},
    };
    for (const Case& c : cases) {
        // The sample count is 7 in every case, even where no sample has a stamp. The answer must
        // therefore come from the kind and the stamp's age: attached with a stamp 1 s old is up,
        // attached with one 10 s old or none is down, and refused is down however fresh its stamp.
        skv::refclock::FeedState feed{c.kind, 0, {}, 7, c.lastSampleAgo < 0 ? 0 : kArrival - c.lastSampleAgo};
        EXPECT_EQ(skv::metrics::FeedUp(feed, kArrival), c.up) << c.name;
    }
    Snapshot s = Fed({});
    // Attached with 42 samples but a stamp of 0, so the rendered feed is down while its total is
    // still told. The feed is set on the copy; the shared state is not touched.
    s.feed = skv::refclock::FeedState{Kind::Attached, 0, {}, 42, 0};
    Exposition e = ParseExposition(skv::metrics::Render(s, {}));
    EXPECT_EQ(Value(e, "skelvorin_time_feed_up"), 0);
    EXPECT_EQ(Value(e, "skelvorin_time_feed_samples_total"), 42);
    EXPECT_EQ(e.types["skelvorin_time_feed_samples_total"], "counter");
}

TEST(MetricsState, PublishingAllocatesNothing) {
    skv::metrics::Reset();
    RECEIVERSTATE states[] = {Primary(true), Supplemental()};
    // This first call is made before the counter exists, so whatever is set up only once is not
    // held against the steady state measured below.
    PublishReceiverState(&states[0]);  // starts (here: not) the endpoint once
    // Counting starts at construction, so it must stay after the warm-up call and after the states
    // are built. The loop then publishes 200 times, alternating both kinds, and a single
    // allocation on that path fails the test.
    AllocationCounter counter;
    for (int i = 0; i < 100; ++i)
        for (const auto& s : states) PublishReceiverState(&s);
    EXPECT_EQ(counter.Count(), 0);
}

// The screen's lines come from its labels as painted, never from the packets: in rows by their
// place, a caption's value in one column with the others, a name's padding gone.
// The one banding of labels into the screen's lines that --status and the web page share.
TEST(ScreenRows, LabelsWhoseRowsOverlapShareALineTopToBottom) {
    // A rect is left, top, right, bottom. The result keeps the order of the input: rows[i] is the
    // line that rects[i] falls on, counted from 0 at the top, so two rects given bottom first
    // yield {1, 0}.
    struct Case {
        const char* name;
        std::vector<RECT> rects;
        std::vector<std::size_t> rows;
    };
    const Case cases[] = {
        {"none", {}, {}},
        {"side by side", {{100, 0, 150, 20}, {0, 0, 100, 20}}, {0, 0}},
        {"given bottom first", {{0, 40, 240, 60}, {0, 0, 240, 20}}, {1, 0}},
        {"touching is not overlapping", {{0, 0, 240, 20}, {0, 20, 240, 40}}, {0, 1}},
        {"a tall label draws the next in", {{0, 0, 50, 50}, {50, 10, 100, 20}, {100, 40, 150, 60}, {0, 60, 240, 80}},
         {0, 0, 0, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(skv::labels::Rows(c.rects), c.rows) << c.name;
}

TEST(StatusText, ReadsTheLabelsAsTheScreenShowsThem) {
    // Hour, colon and minute stand side by side over the same height, 0 to 50, and so join into
    // one line. The date begins at 50, where they end, and must not be drawn in.
    const RECT h{27, 0, 79, 50}, c1{79, 0, 94, 50}, m{94, 0, 146, 50};
    const RECT date{0, 50, 240, 70}, mode{0, 80, 240, 100};
    const RECT pps{50, 160, 100, 180}, ppsValue{100, 160, 200, 180};
    const RECT minor{50, 260, 100, 280}, minorValue{100, 260, 200, 280};
    // Exactly as long as the field, so there is no room for a terminator. Reading up to a zero
    // character instead of by length would run past this text.
    const std::u16string full(ScreenRecord::kTextLength, u'w');
    const std::string fullText(ScreenRecord::kTextLength, 'w');
    struct Case {
        const char* name;
        ScreenRecord screen;
        std::string text;  // the lines before the arrival delay's
        std::string json;  // "screen" to the end
    };
    const Case cases[] = {
        {"shown",
         Screen({{1, h, SS_CENTER, u"08"}, {2, c1, SS_CENTER, u":"}, {3, m, SS_CENTER, u"00"},
                 {6, date, SS_CENTER, u"15 Jan 2027 UTC"}, {7, mode, SS_CENTER, u"   Manual Holdover (75 s)"},
                 {10, pps, SS_LEFT, u"PPS:"}, {11, ppsValue, SS_LEFT, u"+12.50 ns"},
                 {20, minor, SS_LEFT, u"Minor:"}, {21, minorValue, SS_LEFT, u"0802"}}),
         "08:00\n15 Jan 2027 UTC\nManual Holdover (75 s)\nPPS:   +12.50 ns\nMinor: 0802\n",
         R"j("screen":["08:00","15 Jan 2027 UTC","Manual Holdover (75 s)","PPS:   +12.50 ns","Minor: 0802"]})j"},
        {"no contact: empty values keep their lines, without the padding",
         Screen({{1, h, SS_CENTER, u""}, {2, c1, SS_CENTER, u":"}, {3, m, SS_CENTER, u""},
                 {6, date, SS_CENTER, u"No contact"}, {7, mode, SS_CENTER, u""}, {10, pps, SS_LEFT, u"PPS:"},
                 {11, ppsValue, SS_LEFT, u""}}),
         ":\nNo contact\n\nPPS:\n", R"("screen":[":","No contact","","PPS:"]})"},
        {"in any order; rows that overlap make one line",
         Screen({{21, minorValue, SS_LEFT, u"0802"}, {11, {100, 150, 200, 175}, SS_LEFT, u"+1.00 ns"},
                 {20, minor, SS_LEFT, u"Minor:"}, {10, pps, SS_LEFT, u"PPS:"}}),
         "PPS:   +1.00 ns\nMinor: 0802\n", R"("screen":["PPS:   +1.00 ns","Minor: 0802"]})"},
        {"a text that fills its field; control characters from a peer",
         Screen({{6, date, SS_CENTER, full}, {7, mode, SS_CENTER, u"a\x1b[2Jb\"\u00e9"}}),
         fullText + "\na?[2Jb\"\xc3\xa9\n", R"("screen":[")" + fullText + R"(","a\u001b[2Jb\")" "\xc3\xa9" R"("]})"},
        {"before the first paint", Screen({{6, date, SS_CENTER, u""}, {10, pps, SS_LEFT, u""}}),
         "The screen is not drawn yet\n", R"("screen":null})"},
        {"no labels yet", ScreenRecord{}, "The screen is not drawn yet\n", R"("screen":null})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A real packet is always published alongside, so lines taken from the packets instead of
        // the labels would show up as a difference.
        const Status status = Told(Fed({Primary(true)}), c.screen);
        const std::string text = skv::metrics::StatusText(status);
        // The arrival delay's line follows the screen's lines directly, so everything before it is
        // compared whole, blank lines included.
        EXPECT_EQ(text.substr(0, text.find("Arrival delay: ")), c.text);
        const std::string json = skv::metrics::StatusJson(status);
        // Each expected text ends with the object's closing brace, and the newline added here pins
        // it to the end of the output: "screen" has to stay the last key.
        EXPECT_NE(json.find(c.json + "\n"), std::string::npos) << json;
    }
}

// Below the screen's lines: the monitor's device, the time daemon's feed, the last clock set.
TEST(StatusText, TheServiceLinesTellTheDeviceTheFeedAndTheLastClockSet) {
    using Kind = skv::refclock::FeedState::Kind;
    // Builds a feed whose stamp agrees with its count: kArrival if there are samples, 0 if there
    // are none, which JSON tells as null. The reason goes through snprintf so that it always ends
    // inside its array.
    auto feed = [](Kind kind, int unit, const char* reason, std::uint64_t samples) {
        skv::refclock::FeedState f{kind, unit, {}, samples, samples ? kArrival : 0};
        std::snprintf(f.reason, sizeof f.reason, "%s", reason);
        return f;
    };
    // 2027-01-15T08:00:00Z, and 2.5 s later.
    const skv::host::ClockSet stepped{1'800'000'000'000, 1'800'000'002'500, true};
    struct Case {
        skv::refclock::FeedState feed;
        std::optional<skv::host::ClockSet> set;
        const char* text;
        std::vector<const char*> json;
    };
    // A unit of -1 means that none is known: JSON gives null, and the refusal's text leaves out
    // "for unit". Unit 0 is a real unit and must be told as 0, which the waiting case checks.
    const Case cases[] = {
        {feed(Kind::Off, -1, "", 0), std::nullopt, "Time daemon feed: off\nLast clock set: none\n",
         {R"("time_feed":{"state":"off","unit":null,"samples":0,"last_sample_timestamp_seconds":null,"reason":null})",
          R"("last_clock_set":null)"}},
        {feed(Kind::Waiting, 0, "", 0), stepped,
         "Time daemon feed: waiting for unit 0\n"
         "Last clock set: 2027-01-15 08:00:02.500 UTC, from 2027-01-15 08:00:00.000 UTC (+2.500 s), ok\n",
         {R"("state":"waiting","unit":0,)",
          R"("last_clock_set":{"before":"2027-01-15T08:00:00.000Z","after":"2027-01-15T08:00:02.500Z","step_seconds":2.5,"ok":true})"}},
        {feed(Kind::Attached, 3, "", 12), skv::host::ClockSet{stepped.after, stepped.before, false},
         "Time daemon feed: attached to unit 3, 12 samples\n"
         "Last clock set: 2027-01-15 08:00:00.000 UTC, from 2027-01-15 08:00:02.500 UTC (-2.500 s), refused\n",
         {R"("state":"attached","unit":3,"samples":12,"last_sample_timestamp_seconds":1.8e+09,"reason":null)",
          R"("step_seconds":-2.5,"ok":false)"}},
        {feed(Kind::Refused, 1, "another user may write it", 0), std::nullopt,
         "Time daemon feed: refused for unit 1: another user may write it\nLast clock set: none\n",
         {R"("state":"refused","unit":1,)", R"("reason":"another user may write it")"}},
        {feed(Kind::Refused, -1, "SKELVORIN_REFCLOCK is malformed", 0), std::nullopt,
         "Time daemon feed: refused: SKELVORIN_REFCLOCK is malformed\n", {R"("unit":null)"}},
    };
    for (const Case& c : cases) {
        Snapshot s = Fed({Primary(true)});
        s.feed = c.feed;
        // The flag decides whether lastSet is told at all, so both are set together.
        s.hasLastSet = c.set.has_value();
        if (c.set) s.lastSet = *c.set;
        const std::string text = skv::metrics::StatusText(Told(s));
        SCOPED_TRACE(c.text);
        // The leading newline makes sure that the device starts a line of its own, and the case's
        // text must follow it at once. The device is asked from the settings, not spelled out, so
        // the test holds whatever name they give to port 1.
        EXPECT_NE(text.find("\nDevice: " + skv::settings::PortDevice(1) + "\n" + c.text), std::string::npos) << text;
        const std::string json = skv::metrics::StatusJson(Told(s));
        EXPECT_NE(json.find(R"("device":")" + skv::settings::PortDevice(1) + "\""), std::string::npos) << json;
        for (const char* part : c.json) EXPECT_NE(json.find(part), std::string::npos) << part << " in " << json;
        // And what a peer sends is taken.
        const Status told = Told(s);
        // RecordSane judges raw bytes, as they would arrive from a peer, so the record is copied
        // into a plain byte array first. A record that this process makes itself must pass,
        // whatever state its feed is in.
        unsigned char bytes[sizeof(Status)];
        std::memcpy(bytes, &told, sizeof bytes);
        EXPECT_TRUE(skv::status::RecordSane(bytes));
    }
}

TEST(StatusText, JsonHoldsTheValuesOrNulls) {
    // The receiver's time is told in its own scale: 08:00:02 without a Z and with "GPS" beside it,
    // while the offset is worked out in UTC and so is -16.
    std::string shown = skv::metrics::StatusJson(Told(Fed({Primary(false), Supplemental()})));
    for (const char* part : {R"("connected":true)", R"("receiver_time":"2027-01-15T08:00:02")", R"("time_scale":"GPS")",
                             R"("receiver_time_offset_seconds":-16)", R"("discipline_mode":3)", R"("pps_offset_ns":12.5)",
                             R"("dac_volts":1.2345)", R"("discipline_activity_name":"Oscillator \"warming\" up")",
                             R"("packets":{"primary":1,"supplemental":1,"ignored":0})"})
        EXPECT_NE(shown.find(part), std::string::npos) << part << " in " << shown;
    EXPECT_EQ(shown.back(), '\n');
    // The first newline is also the last character, so the whole document is a single line and a
    // reader can take it line by line.
    EXPECT_EQ(shown.find('\n'), shown.size() - 1);

    RECEIVERSTATE silent{};
    silent.uKind = RS_NO_CONTACT;
    // Without a packet each value is null, but its key remains, so a reader can tell an unknown
    // value from a misspelt key.
    std::string blank = skv::metrics::StatusJson(Told(Fed({silent})));
    for (const char* part : {R"("connected":false)", R"("receiver_time":null)", R"("dac_volts":null)",
                             R"("gps_status_name":null)", R"("last_packet_timestamp_seconds":null)"})
        EXPECT_NE(blank.find(part), std::string::npos) << part << " in " << blank;
}

// The arrival delay with its spread, the gate and what it held back, and the lines to paste
// for each daemon, for the feed's unit; the host's own clock's state beside it; nothing to
// paste before 30 packets.
TEST(StatusText, TheArrivalDelayWithTheDaemonsLines) {
    // The delay's fields are, in order: packets, known, median, feed unit, host clock
    // synchronised, spread at the 95th percentile, largest spread, gate and packets gated. Where
    // the last four are left out they take their defaults.
    struct Case {
        const char* name;
        skv::refclock::ArrivalDelay delay;
        const char* text;
        const char* json;
    };
    // The two unknown cases carry a median of 0.5 that must not appear. Text rounds to four
    // decimals (0.03214 becomes 0.0321) while JSON keeps all digits. The gated line is left out
    // only when the delay is unknown and nothing was held back. The warning about writable units
    // starts at unit 2, so units 2 and 1 test both sides of that limit. With no feed, unit -1, the
    // lines to paste name unit 0.
    const Case cases[] = {
        {"too few", {29, false, 0.5, 0, true}, "Arrival delay: not known yet (29 of 30 trusted packets)\n",
         R"("arrival_delay_seconds":null,"arrival_delay_packets":29,"host_clock_synchronised":true,)"
         R"("arrival_delay_spread_p95_seconds":null,"arrival_delay_spread_max_seconds":null,)"
         R"("arrival_delay_gate_seconds":null,"gated_packets":0)"},
        {"too few again, after one was held back", {3, false, 0.5, 0, true, 0, 0, 0, 1},
         "Arrival delay: not known yet (3 of 30 trusted packets)\n"
         "  gated: 1 packet (no sample, no clock set)\n",
         R"("gated_packets":1)"},
        {"unit 3", {600, true, 0.03214, 3, true, 0.00042, 0.0913, 0.005, 2},
         "Arrival delay: 0.0321 s (median of 600 packets in 10 min)\n"
         "  spread: 0.0004 s from it at the 95th percentile, 0.0913 s at most\n"
         "  gated: 2 packets further than 0.0050 s from it (no sample, no clock set)\n"
         "  chrony:  refclock SHM 3 refid GPS poll 2 dpoll 0 offset 0.0321 delay 0.2\n"
         "  ntpd:    server 127.127.28.3 minpoll 4 maxpoll 4\n"
         "           fudge 127.127.28.3 time1 0.0321 refid GPS\n"
         "  ntpsec:  refclock shm unit 3 refid GPS time1 0.0321\n"
         "  ntpd and ntpsec make unit 3 writable by every user, which the feed refuses: use unit 0 or 1 "
         "(SKELVORIN_REFCLOCK=shm:0, 127.127.28.0)\n",
         R"("arrival_delay_seconds":0.03214,"arrival_delay_packets":600,"host_clock_synchronised":true,)"
         R"("arrival_delay_spread_p95_seconds":0.00042,"arrival_delay_spread_max_seconds":0.0913,)"
         R"("arrival_delay_gate_seconds":0.005,"gated_packets":2)"},
        {"unit 2, the first that ntpd opens to everyone", {600, true, 0.03214, 2, true, 0.00042, 0.0913, 0.005, 2},
         "Arrival delay: 0.0321 s (median of 600 packets in 10 min)\n"
         "  spread: 0.0004 s from it at the 95th percentile, 0.0913 s at most\n"
         "  gated: 2 packets further than 0.0050 s from it (no sample, no clock set)\n"
         "  chrony:  refclock SHM 2 refid GPS poll 2 dpoll 0 offset 0.0321 delay 0.2\n"
         "  ntpd:    server 127.127.28.2 minpoll 4 maxpoll 4\n"
         "           fudge 127.127.28.2 time1 0.0321 refid GPS\n"
         "  ntpsec:  refclock shm unit 2 refid GPS time1 0.0321\n"
         "  ntpd and ntpsec make unit 2 writable by every user, which the feed refuses: use unit 0 or 1 "
         "(SKELVORIN_REFCLOCK=shm:0, 127.127.28.0)\n",
         R"("arrival_delay_seconds":0.03214)"},
        {"unit 1, the last one ntpd keeps to itself", {600, true, 0.03214, 1, true, 0.00042, 0.0913, 0.005, 2},
         "Arrival delay: 0.0321 s (median of 600 packets in 10 min)\n"
         "  spread: 0.0004 s from it at the 95th percentile, 0.0913 s at most\n"
         "  gated: 2 packets further than 0.0050 s from it (no sample, no clock set)\n"
         "  chrony:  refclock SHM 1 refid GPS poll 2 dpoll 0 offset 0.0321 delay 0.2\n"
         "  ntpd:    server 127.127.28.1 minpoll 4 maxpoll 4\n"
         "           fudge 127.127.28.1 time1 0.0321 refid GPS\n"
         "  ntpsec:  refclock shm unit 1 refid GPS time1 0.0321\n",
         R"("arrival_delay_seconds":0.03214)"},
        {"no feed, host not synchronised", {30, true, 0.25, -1, false, 0.0021, 0.004, 0.0125, 0},
         "Arrival delay: 0.2500 s (median of 30 packets in 10 min)\n"
         "  spread: 0.0021 s from it at the 95th percentile, 0.0040 s at most\n"
         "  gated: 0 packets further than 0.0125 s from it (no sample, no clock set)\n"
         "  the host's clock is not synchronised: the figure means nothing until it is\n"
         "  chrony:  refclock SHM 0 refid GPS poll 2 dpoll 0 offset 0.2500 delay 0.2\n"
         "  ntpd:    server 127.127.28.0 minpoll 4 maxpoll 4\n"
         "           fudge 127.127.28.0 time1 0.2500 refid GPS\n"
         "  ntpsec:  refclock shm unit 0 refid GPS time1 0.2500\n",
         R"("arrival_delay_seconds":0.25,"arrival_delay_packets":30,"host_clock_synchronised":false)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Snapshot s = Fed({Primary(true), Supplemental()});
        s.arrivalDelay = c.delay;
        std::string text = skv::metrics::StatusText(Told(s));
        std::string screen = "The screen is not drawn yet\n";
        // Must hold before the next line, which cuts the text at this length. The snapshot has no
        // screen, so the arrival delay's block stands between this sentence and the device's line.
        ASSERT_EQ(text.rfind(screen, 0), 0u);
        EXPECT_EQ(text.substr(screen.size(), text.find("Device: ") - screen.size()), c.text);
        std::string json = skv::metrics::StatusJson(Told(s));
        EXPECT_NE(json.find(c.json), std::string::npos) << json;

        Exposition e = ParseExposition(skv::metrics::Render(s, {}));
        // Checked for all cases, outside the known branch below: the count of gated packets is
        // exported even while the delay itself is unknown.
        EXPECT_DOUBLE_EQ(Value(e, "skelvorin_gated_packets_total"), static_cast<double>(c.delay.gated));
        const std::pair<const char*, double> known[] = {
            {"skelvorin_arrival_delay_seconds", c.delay.medianSeconds},
            {"skelvorin_arrival_delay_spread_p95_seconds", c.delay.spreadP95Seconds},
            {"skelvorin_arrival_delay_spread_max_seconds", c.delay.spreadMaxSeconds},
            {"skelvorin_arrival_delay_gate_seconds", c.delay.gateSeconds}};
        // The four figures appear and vanish together. A delay exported as 0 or 0.5 before enough
        // packets are in would look like a measured one, so no sample is wanted at all.
        for (const auto& [name, value] : known) {
            if (c.delay.known)
                EXPECT_DOUBLE_EQ(Value(e, name), value) << name;
            else
                EXPECT_EQ(e.samples.count(name), 0u) << name << ": absent while unknown";
        }
    }
}

// The serial reader's priority, in each of the three forms, and a peer's record whose priority
// is none of the known ones refused.
TEST(StatusText, TheReadersPriority) {
    using skv::host::ReaderPriority;
    struct Case {
        ReaderPriority priority;
        const char* text;
        const char* json;
        // Empty means that no sample may be rendered, which is not the same as 0: 0 says the
        // reader runs at normal priority, absence says it is not reading yet.
        std::optional<double> realtime;  // the metric's sample
    } cases[] = {
        {ReaderPriority::Unknown, "Serial reader: not reading yet\n", R"("reader_priority":null)", std::nullopt},
        {ReaderPriority::RealTime, "Serial reader: real-time priority\n", R"("reader_priority":"real-time")", 1},
        {ReaderPriority::Normal, "Serial reader: normal priority (on a busy host its stamps may come late)\n",
         R"("reader_priority":"normal")", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Snapshot s = Fed({Primary(true)});
        s.readerPriority = c.priority;
        const std::string text = skv::metrics::StatusText(Told(s));
        // Compares up to the end of the output, so this must stay the last line of the text. Were
        // it missing, substr would throw and the test would fail.
        EXPECT_EQ(text.substr(text.find("Serial reader: ")), c.text);
        EXPECT_NE(skv::metrics::StatusJson(Told(s)).find(c.json), std::string::npos);
        Exposition e = ParseExposition(skv::metrics::Render(s, {}));
        if (c.realtime)
            EXPECT_DOUBLE_EQ(Value(e, "skelvorin_serial_reader_realtime"), *c.realtime);
        else
            EXPECT_EQ(e.samples.count("skelvorin_serial_reader_realtime"), 0u);
    }
    const Status told = Told(Fed({Primary(true)}));
    unsigned char bytes[sizeof(Status)];
    std::memcpy(bytes, &told, sizeof bytes);
    // The untouched record has to pass first; only then does the refusal below prove anything
    // about the one byte changed in between.
    EXPECT_TRUE(skv::status::RecordSane(bytes));
    // The offset is the sum of the snapshot's place in the record and the field's place in the
    // snapshot. The damage is done in the bytes, as a peer's would arrive.
    bytes[offsetof(Status, state) + offsetof(Snapshot, readerPriority)] = 3;
    EXPECT_FALSE(skv::status::RecordSane(bytes)) << "a priority no build knows";
}

// A peer's record is printed only when its flags are bools and every name and text ends inside
// its array.
TEST(StatusText, APeersRecordIsTakenOnlyWhole) {
    // Two labels, because the length checks at the end damage label 0 and label 1 in turn, and
    // both must be within the count to be looked at.
    const Status shown = Told(Fed({Primary(true), Supplemental()}),
                              Screen({{6, {0, 50, 240, 70}, SS_CENTER, u"15 Jan 2027 UTC"},
                                      {10, {50, 160, 100, 180}, SS_LEFT, u"PPS:"}}));
    const std::size_t state = offsetof(Status, state);
    const std::size_t screen = offsetof(Status, screen);
    // Each check starts from a fresh copy of the good record and makes one change, so a refusal
    // has a single cause. The damage is written into bytes and not into a Status, since reading a
    // bool that holds 2 would be undefined behaviour.
    auto record = [&](auto damage) {
        unsigned char bytes[sizeof(Status)];
        std::memcpy(bytes, &shown, sizeof bytes);
        damage(bytes);
        return skv::status::RecordSane(bytes);
    };
    auto put32 = [](unsigned char* at, std::uint32_t v) { std::memcpy(at, &v, sizeof v); };
    // The baseline: with no damage the record is accepted. Without it, a RecordSane that refuses
    // everything would pass most of the checks below.
    EXPECT_TRUE(record([](unsigned char*) {}));
    EXPECT_FALSE(record([&](unsigned char* b) { b[state + offsetof(Snapshot, connected)] = 2; }));
    EXPECT_FALSE(record([&](unsigned char* b) {
        b[state + offsetof(Snapshot, arrivalDelay) + offsetof(skv::refclock::ArrivalDelay, hostSynchronised)] = 7;
    }));
    // Fills the array to its last byte, leaving no terminator. Printing it as a string would read
    // on into the fields behind it.
    EXPECT_FALSE(record([&](unsigned char* b) {
        std::memset(b + state + offsetof(Snapshot, device), 'x', Snapshot::kDeviceLength);
    })) << "a device without its end";
    EXPECT_FALSE(record([&](unsigned char* b) {
        std::memset(b + state + offsetof(Snapshot, feed) + offsetof(skv::refclock::FeedState, reason), 'x',
                    sizeof(skv::refclock::FeedState::reason));
    })) << "a feed's reason without its end";
    EXPECT_FALSE(record([&](unsigned char* b) {
        const int kind = 7;
        std::memcpy(b + state + offsetof(Snapshot, feed) + offsetof(skv::refclock::FeedState, kind), &kind, sizeof kind);
    })) << "a feed of no kind";
    EXPECT_FALSE(record([&](unsigned char* b) { b[state + offsetof(Snapshot, hasLastSet)] = 2; }));
    // The snapshot holds two receiver states, each with three names, so six places are tried one
    // by one. A check that forgot one of the two states would be caught.
    for (std::size_t part : {offsetof(Snapshot, time), offsetof(Snapshot, oscillator)})
        for (std::size_t name : {offsetof(RECEIVERSTATE, szDisciplineMode), offsetof(RECEIVERSTATE, szDisciplineActivity),
                                 offsetof(RECEIVERSTATE, szGpsStatus)})
            EXPECT_FALSE(record([&](unsigned char* b) {
                // Exactly 32 letters are spelled out to fill the array. If RS_NAME_LENGTH grows,
                // the rest is filled with zeros, the name ends after all and the expectation
                // fails, so letters must be added here to match.
                const WCHAR unended[RS_NAME_LENGTH] = {u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x',
                                                       u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x',
                                                       u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x'};
                std::memcpy(b + state + part + name, unended, sizeof unended);
            })) << part << " " << name;
    const std::size_t count = screen + offsetof(ScreenRecord, count);
    // The limit itself is accepted and one more is refused. Only two labels were filled; the
    // others are zeroed by Screen and count as empty texts.
    EXPECT_TRUE(record([&](unsigned char* b) { put32(b + count, ScreenRecord::kMaxLabels); })) << "all it holds";
    EXPECT_FALSE(record([&](unsigned char* b) { put32(b + count, ScreenRecord::kMaxLabels + 1); }))
        << "more labels than the record holds";
    for (std::size_t label : {0, 1})
        EXPECT_FALSE(record([&](unsigned char* b) {
            // Finds the length of the given label by stepping over whole Label entries from the
            // start of the array, then sets it one past what the text field can hold.
            put32(b + screen + offsetof(ScreenRecord, labels) + label * sizeof(ScreenRecord::Label) +
                      offsetof(ScreenRecord::Label, length),
                  ScreenRecord::kTextLength + 1);
        })) << "a text longer than its field, label " << label;
}

// A peer's clock set may hold any times: the step between the farthest apart is still told.
TEST(StatusText, APeersClockSetOfAnyTimesIsToldWithoutOverflow) {
    Snapshot s = Fed({Primary(true)});
    s.hasLastSet = true;
    // The step is 2^64 - 1 ms, about twice what a signed 64-bit integer can hold, so a plain
    // subtraction of the two would overflow. In seconds that is 18446744073709551.615, and the
    // nearest double prints as 18446744073709552.
    s.lastSet = {std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max(), true};
    EXPECT_NE(skv::metrics::StatusText(Told(s)).find("\nLast clock set: "), std::string::npos);
    EXPECT_NE(skv::metrics::StatusJson(Told(s)).find(R"("step_seconds":18446744073709552,)"), std::string::npos)
        << skv::metrics::StatusJson(Told(s));
}

// The longest name a record holds, its last character right before the end of its array, is
// taken and told whole, from a peer as from this process.
TEST(StatusText, ANameOfTheLongestLengthIsToldWhole) {
    // One less than the array holds, which leaves the last place for the terminator. It is the
    // counterpart of the unended names above: one character more and the record would be refused.
    const std::u16string longest(RS_NAME_LENGTH - 1, u'n');
    RECEIVERSTATE oscillator = Supplemental();
    lstrcpynW(oscillator.szGpsStatus, longest.c_str(), RS_NAME_LENGTH);
    const Status shown = Told(Fed({Primary(true), oscillator}));
    unsigned char bytes[sizeof(Status)];
    std::memcpy(bytes, &shown, sizeof bytes);
    // The same record is checked as a peer's would be and then printed, so a limit that is one too
    // strict in either place shows.
    ASSERT_TRUE(skv::status::RecordSane(bytes));
    const std::string name(RS_NAME_LENGTH - 1, 'n');
    EXPECT_NE(skv::metrics::StatusJson(shown).find(R"("gps_status_name":")" + name + "\""), std::string::npos);
}

TEST(MetricsAddress, AcceptsTheThreeFormsAndRefusesTheRest) {
    struct Case {
        // For a refused text only the family of 0 matters; port and any are not compared then.
        const char* text;
        int family;  // 0: refused
        int port;
        bool any;
    };
    // Any is set only when the host is left out, not for 0.0.0.0. Port 0 and port 65535 are
    // accepted, 65536 is not. Leading zeros as in 009793 are refused although the number would
    // fit. An IPv6 address needs both brackets, since its own colons would otherwise blur where
    // the port begins, and host names such as localhost are not accepted.
    const Case cases[] = {
        {"127.0.0.1:9793", AF_INET, 9793, false}, {"[::1]:9793", AF_INET6, 9793, false},
        {":9793", AF_INET6, 9793, true},          {"127.0.0.1:0", AF_INET, 0, false},
        {"0.0.0.0:65535", AF_INET, 65535, false}, {"127.0.0.1:65536", 0, 0, false},
        {"127.0.0.1", 0, 0, false},               {"127.0.0.1:", 0, 0, false},
        {"127.0.0.1:http", 0, 0, false},          {"127.0.0.1:-1", 0, 0, false},
        {"::1:9793", 0, 0, false},                {"[::1:9793", 0, 0, false},
        {"localhost:9793", 0, 0, false},          {"[]:9793", 0, 0, false},
        {"127.0.0.1:009793", 0, 0, false},        {"1.2.3.4.5:80", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto a = skv::ParseListenAddress(c.text);
        ASSERT_EQ(a.has_value(), c.family != 0);
        if (!a) continue;
        EXPECT_EQ(a->address.ss_family, c.family);
        EXPECT_EQ(a->any, c.any);
        // The family tells which socket address the storage really holds, so it picks the cast.
        // The port is kept in network byte order and must be turned before it is compared.
        int port = c.family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in*>(&a->address)->sin_port)
                                       : ntohs(reinterpret_cast<const sockaddr_in6*>(&a->address)->sin6_port);
        EXPECT_EQ(port, c.port);
    }
}

TEST(MetricsAddress, AMalformedSettingIsOneLineAndNoMetrics) {
    // Three ways to be wrong: no host and port separated by a colon, a port out of range, and a
    // value with control characters in it.
    for (const char* value : {"9793", "127.0.0.1:99999", "host\x1b[2J:1"}) {
        SCOPED_TRACE(value);
        std::vector<std::string> problems;
        // Answers for this one setting and returns null for all others, so the real environment
        // has no influence and the single problem counted below can only come from this value.
        skv::settings::Environment environment{
            [value](const char* name) -> const char* { return std::string(name) == "SKELVORIN_METRICS" ? value : nullptr; }};
        auto s = skv::settings::Parse(environment, problems);
        EXPECT_EQ(s.metricsAddress, "");
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_NE(problems[0].find("SKELVORIN_METRICS"), std::string::npos);
        // The problem names the setting but must not repeat a raw escape character from the value,
        // which could drive the terminal on which the line is shown.
        EXPECT_EQ(problems[0].find('\x1b'), std::string::npos);
    }
}

}  // namespace
