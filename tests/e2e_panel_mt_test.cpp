// The whole program on a pseudo-terminal: what the panel shows for the packets it receives.
#include <string>

#include "harness/monitor.h"

using namespace e2e;

namespace {

// Text is compared exactly, so an empty text demands an empty label; only the colour has a value
// that matches anything.
struct Expected {
    int id;
    std::string text;
    std::string color;  // empty: any
};

// True when every label was last painted with its expected text (and colour).
bool Shows(const Screen& s, const std::vector<Expected>& labels) {
    // Stops at the first label that differs. Labels missing from the list are not looked at, so a
    // case may name just those its packet is meant to change.
    for (const auto& l : labels)
        if (s.Shown(l.id) != l.text || (!l.color.empty() && s.Color(l.id) != l.color)) return false;
    return true;
}

std::string Describe(const Screen& s, const std::vector<Expected>& labels) {
    std::string out;
    // Lists matching labels as well as wrong ones, since Shows answers only yes or no. The callers
    // stream it into a failed expectation, so it reads the screen as it stood once the wait was
    // over.
    for (const auto& l : labels)
        out += std::to_string(l.id) + ": '" + s.Shown(l.id) + "' " + s.Color(l.id) + " (want '" + l.text + "' " +
               l.color + ")\n";
    return out;
}

using MonitorPanel = Monitor;

}  // namespace

TEST_F(MonitorPanel, StartsWithNoContact) {
    std::vector<Expected> start = {
        {HOURS, "", kWhite},        {COLON1, ":", kWhite},      {MINUTES, "", kWhite},
        {COLON2, ":", kWhite},      {SECONDS, "", kWhite},      {DATE, "No contact", kRed},
        {MODE, "", ""},             {ACTIVITY, "", ""},         {GPS_STATUS, "", ""},
        {PPS_CAPTION, "PPS:", kCyan}, {PPS, "", ""},            {MHZ_CAPTION, "10Mhz:", kCyan},
        {MHZ, "", ""},              {DAC_CAPTION, "DAC:", kCyan}, {DAC, "", ""},
        {TEMP_CAPTION, "Temp:", kCyan}, {TEMP, "", ""},         {CRIT_CAPTION, "Crit:", kCyan},
        {CRIT, "", ""},             {MINOR_CAPTION, "Minor:", kCyan}, {MINOR, "", ""},
    };
    EXPECT_TRUE(program->WaitFor([&](const Screen& s) { return Shows(s, start); })) << Describe(screen(), start);
    // The table above has 21 rows too, so a label added to the panel without a row here fails the
    // test.
    EXPECT_EQ(screen().idOf.size(), 21u);
}

// The cases run in order on one running program, so each starts from the panel the last one left.
// Their date lines all differ, which keeps a case from passing on its predecessor's picture; keep
// that so when adding one.
TEST_F(MonitorPanel, PrimaryTimingFillsClockAndDateLine) {
    struct Case {
        PrimaryFields packet;
        std::vector<Expected> shown;
    };
    // The flag after the seconds picks the suffix and colour of the date: true gives UTC in green,
    // false GPS in red. The last three values of the longer packets are the date fields that must
    // be ignored: 0, 13, 0 still has to show 31 Jan 2026.
    const Case cases[] = {
        {{2024, 12, 21, 9, 5, 0, true},
         {{HOURS, "09", kWhite}, {MINUTES, "05", kWhite}, {SECONDS, "00", kWhite}, {DATE, "21 Dec 2024 UTC", kGreen}}},
        {{2024, 12, 21, 9, 5, 1, false},
         {{SECONDS, "01", kWhite}, {DATE, "21 Dec 2024 GPS", kRed}}},
        // The receiver's own date fields never show: the date comes from week and time of week.
        {{2025, 3, 4, 23, 59, 59, true, 4, 0, 2025},
         {{HOURS, "23", kWhite}, {MINUTES, "59", kWhite}, {SECONDS, "59", kWhite}, {DATE, "04 Mar 2025 UTC", kGreen}}},
        {{2026, 1, 31, 12, 30, 10, false, 0, 13, 0},
         {{HOURS, "12", kWhite}, {MINUTES, "30", kWhite}, {SECONDS, "10", kWhite}, {DATE, "31 Jan 2026 GPS", kRed}}},
    };
    for (const Case& c : cases) {
        // The DATE row comes last in every case, so its text names the case in a failure.
        SCOPED_TRACE(c.shown.back().text);
        EXPECT_TRUE(FeedUntil(Primary(c.packet), [&](const Screen& s) { return Shows(s, c.shown); }))
            << Describe(screen(), c.shown);
    }
    EXPECT_EQ(screen().Shown(COLON1), ":");
    EXPECT_EQ(screen().Shown(COLON2), ":");
}

TEST_F(MonitorPanel, RepeatedPacketsWriteOnlyWhatChangedOrIsEmpty) {
    const auto primary = Primary({2024, 12, 21, 9, 5, 0, true});
    const auto supplemental = Supplemental({.mode = 5, .status = 3, .activity = 7, .pps = 1.0f});
    // A read that times out between the two rounds blanks the panel and spoils the count; a
    // slow machine may need another round.
    for (int round = 0; round < 3; ++round) {
        // Brings the panel to a known state before counting. In a second or third round the marker
        // has left PPS at +2.00 ns or a silence has blanked it, so +1.00 ns again means that this
        // round's packets arrived.
        ASSERT_TRUE(FeedUntil(primary + supplemental, [](const Screen& s) {
            return s.Shown(DATE) == "21 Dec 2024 UTC" && s.Shown(PPS) == "+1.00 ns";
        }));
        std::map<int, int> before;
        // Walks the ids as one unbroken run, so this relies on every panel label lying between
        // HOURS and MINOR.
        for (int id = HOURS; id <= MINOR; ++id) before[id] = screen().Writes(id);
        int silences = screen().noContacts;

        // The same two again, then a marker: once the marker shows, both repeats were handled.
        const auto marker = Supplemental({.mode = 5, .status = 3, .activity = 7, .pps = 2.0f});
        ASSERT_TRUE(FeedUntil(primary + supplemental + marker, [](const Screen& s) { return s.Shown(PPS) == "+2.00 ns"; }));
        // A time-out since the count was taken has emptied labels that the next packet then fills
        // again. Those writes are not repeats, so the round is dropped and a new one begun.
        if (screen().noContacts != silences) continue;
        for (int id = HOURS; id <= MINOR; ++id) {
            // Traced for PPS: the repeated +1.00 ns writes nothing and the marker's +2.00 ns
            // writes once, hence 1. MODE is empty and written by the repeat and by the marker,
            // hence 2. The clock and date get the same text again, hence 0.
            int extra = screen().Writes(id) - before[id];
            // Mode 5, status 3 and activity 7 have empty texts: written by both packets.
            int expected = (id == MODE || id == ACTIVITY || id == GPS_STATUS) ? 2 : id == PPS ? 1 : 0;
            EXPECT_EQ(extra, expected) << "label " << id;
        }
        return;
    }
    // Skips instead of failing: without one undisturbed round the counts say nothing about the
    // program.
    GTEST_SKIP() << "the line fell silent between packets in every round";
}

TEST_F(MonitorPanel, SupplementalTimingFillsTheOscillatorLabels) {
    struct Case {
        SupplementalFields packet;
        std::vector<Expected> shown;
    };
    // Codes fall into three kinds: those with a text, those whose text is empty (mode 5, status
    // 13, activity 7), and unknown ones, shown as a question mark and the number padded to four
    // places, so 17 gives "?  17" and 9 gives "?   9". The colour is checked even where the text
    // is empty. CRIT and MINOR are four hex digits, white at zero, otherwise red and yellow.
    // 12.345f lies just above 12.345, so it rounds to +12.35.
    const Case cases[] = {
        {{.mode = 0, .status = 0, .activity = 0, .pps = 0, .frequency = -0.5f, .dac = 1.5f, .temperature = -3.5f},
         {{MODE, "Normal", kGreen}, {GPS_STATUS, "Doing fixes", kWhite}, {ACTIVITY, "Phase locking", kWhite},
          {PPS, "+0.00 ns", kWhite}, {MHZ, "-0.50 ppb", kWhite}, {DAC, "+1.5000 v", kWhite},
          {TEMP, "-3.5 C", kWhite}, {CRIT, "0000", kWhite}, {MINOR, "0000", kWhite}}},
        {{.mode = 1, .critical = 0x0012, .minor = 0xABCD, .status = 1, .activity = 1, .pps = 12.345f},
         {{MODE, "Power Up", kRed}, {GPS_STATUS, "No Time", kYellow}, {ACTIVITY, "Oscillator warming up", kWhite},
          {PPS, "+12.35 ns", kWhite}, {CRIT, "0012", kRed}, {MINOR, "ABCD", kYellow}}},
        {{.mode = 2, .holdover = 125, .status = 8, .activity = 2},
         {{MODE, "   Auto Holdover (125 s)", kYellow}, {GPS_STATUS, "No usable sats", kYellow},
          {ACTIVITY, "Frequency locking", kWhite}, {CRIT, "0000", kWhite}, {MINOR, "0000", kWhite}}},
        {{.mode = 3, .holdover = 0, .status = 16, .activity = 3},
         {{MODE, " Manual Holdover (0 s)", kYellow}, {GPS_STATUS, "TRAIM reject", kYellow},
          {ACTIVITY, "Placing PPS", kWhite}}},
        {{.mode = 4, .status = 17, .activity = 9, .temperature = 40.0f},
         {{MODE, "Recovery", kYellow}, {GPS_STATUS, "?  17", kYellow}, {ACTIVITY, "?   9", kWhite},
          {TEMP, "40.0 C", kWhite}}},
        {{.mode = 5, .status = 13, .activity = 7},
         {{MODE, "", kRed}, {GPS_STATUS, "", kYellow}, {ACTIVITY, "", kWhite}}},
        {{.mode = 6, .status = 12, .activity = 8},
         {{MODE, "Disabled", kRed}, {GPS_STATUS, "Sat unusable", kYellow}, {ACTIVITY, "Recovery", kWhite}}},
        {{.mode = 7, .status = 3, .activity = 6},
         {{MODE, "?   7", kRed}, {GPS_STATUS, "", kYellow}, {ACTIVITY, "Inactive", kWhite}}},
    };
    for (const Case& c : cases) {
        // Each case has its own mode, 0 to 7, so the mode alone identifies it.
        SCOPED_TRACE(c.packet.mode);
        EXPECT_TRUE(FeedUntil(Supplemental(c.packet), [&](const Screen& s) { return Shows(s, c.shown); }))
            << Describe(screen(), c.shown);
    }
}

TEST_F(MonitorPanel, SilenceAfterAGreenDateShowsNoContactInRed) {
    // Starts from a green date and a raised alarm, so that the red date and the empty CRIT awaited
    // below can only come from the silence.
    ASSERT_TRUE(FeedUntil(Primary({2024, 12, 21, 9, 5, 0, true}) + Supplemental({.critical = 1}), [](const Screen& s) {
        return s.Shown(DATE) == "21 Dec 2024 UTC" && s.Color(DATE) == kGreen && s.Shown(CRIT) == "0001";
    }));
    // Nothing more is sent: the read times out and the panel falls back.
    std::vector<Expected> silent = {{DATE, "No contact", kRed}, {HOURS, "", ""}, {SECONDS, "", ""},
                                    {CRIT, "", ""},            {MODE, "", ""},  {COLON1, ":", kWhite}};
    EXPECT_TRUE(program->WaitFor([&](const Screen& s) { return Shows(s, silent); })) << Describe(screen(), silent);

    // Data returns: the alarm comes back in its colour with its text.
    EXPECT_TRUE(FeedUntil(Supplemental({.critical = 1}),
                          [](const Screen& s) { return s.Shown(CRIT) == "0001" && s.Color(CRIT) == kRed; }));
}
