/*
 * Checks how environment variables become settings, using a map in place of the process's own
 * environment. Except for the port lookup at the end, the tests go through ParseWith, which wraps
 * the map and a terminal flag in an Environment, runs Parse and hands back the settings together
 * with the complaints. A good value must give its setting and no complaint; a malformed one must
 * give one complaint and a usable fallback. Each call builds its own map and result, so no test
 * depends on another having run.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/displays.h"
#include "core/settings.h"

namespace {

using skv::settings::Display;
using skv::settings::Settings;

// Parse yields settings even when it complains, so both are kept and a test can check the fallback
// beside the message.
struct Parsed {
    Settings settings;
    std::vector<std::string> problems;
};

// The lookup returns pointers into `variables`, which is this function's own copy, so they hold
// only until it returns. Parse runs within that time.
Parsed ParseWith(std::map<std::string, std::string> variables, bool terminal = false) {
    Parsed p;
    skv::settings::Environment environment{[&variables](const char* name) -> const char* {
                                               auto it = variables.find(name);
                                               // An unset variable gives null and an empty one
                                               // gives "", and the difference matters: an empty
                                               // SKELVORIN_COM3 is complained about, an unset one
                                               // is not.
                                               return it == variables.end() ? nullptr : it->second.c_str();
                                           },
                                           terminal};
    p.settings = skv::settings::Parse(environment, p.problems);
    return p;
}

TEST(Settings, DefaultsWithAnEmptyEnvironment) {
    Parsed p = ParseWith({});
    EXPECT_TRUE(p.problems.empty());
    EXPECT_EQ(p.settings.display, Display::None);
    EXPECT_EQ(p.settings.scale, 2);
    EXPECT_FALSE(p.settings.virtualClock);
    EXPECT_EQ(p.settings.tracePath, "");
    EXPECT_EQ(p.settings.snapshotPath, "");
    // The index is the port number less one, as is the default device's number: COM1 is `ports[0]`
    // and /dev/ttyS0, COM256 is `ports[255]` and /dev/ttyS255.
    EXPECT_EQ(p.settings.ports[0], "/dev/ttyS0");
    EXPECT_EQ(p.settings.ports[255], "/dev/ttyS255");
}

TEST(Settings, DisplayDefaultFollowsTheSession) {
    // The rows fix an order of precedence. SKELVORIN_DISPLAY wins over the session; next a
    // non-empty DISPLAY or WAYLAND_DISPLAY gives a window, even on a terminal; then a terminal
    // gives the terminal display; with none of these there is no display.
    struct Case {
        std::map<std::string, std::string> variables;
        bool terminal;
        Display want;
    } cases[] = {
        {{{"DISPLAY", ":0"}}, false, Display::Window},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, true, Display::Window},
        {{{"DISPLAY", ""}}, true, Display::Terminal},  // empty counts as unset
        {{}, true, Display::Terminal},
        {{}, false, Display::None},
        {{{"DISPLAY", ":0"}, {"SKELVORIN_DISPLAY", "none"}}, true, Display::None},
        {{{"SKELVORIN_DISPLAY", "window"}}, false, Display::Window},
        {{{"SKELVORIN_DISPLAY", "terminal"}}, false, Display::Terminal},
    };
    for (const Case& c : cases) {
        Parsed p = ParseWith(c.variables, c.terminal);
        EXPECT_EQ(p.settings.display, c.want);
        EXPECT_TRUE(p.problems.empty());
    }
}

TEST(Settings, ScaleAndClockValues) {
    // Each row sets one variable and still checks all three results, so a scale must not disturb
    // the clock or the other way round. 1 and 16 are the ends of the scale's range, and an empty
    // scale gives the default 2. The offset's plus sign is optional: "virtual:+30" gives 30 and
    // "virtual:45" gives 45.
    struct Case {
        const char* name;
        const char* value;
        int scale;
        bool virtualClock;
        long long offset;
    } cases[] = {
        {"SKELVORIN_SCALE", "1", 1, false, 0},
        {"SKELVORIN_SCALE", "16", 16, false, 0},
        {"SKELVORIN_SCALE", "", 2, false, 0},
        {"SKELVORIN_CLOCK", "system", 2, false, 0},
        {"SKELVORIN_CLOCK", "virtual", 2, true, 0},
        {"SKELVORIN_CLOCK", "virtual:+30", 2, true, 30},
        {"SKELVORIN_CLOCK", "virtual:-86400", 2, true, -86400},
        {"SKELVORIN_CLOCK", "virtual:45", 2, true, 45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        Parsed p = ParseWith({{c.name, c.value}});
        EXPECT_TRUE(p.problems.empty());
        EXPECT_EQ(p.settings.scale, c.scale);
        EXPECT_EQ(p.settings.virtualClock, c.virtualClock);
        EXPECT_EQ(p.settings.clockOffsetSeconds, c.offset);
    }
}

// The history holds what the log keeps, so its days are bounded; the directory is taken as given.
TEST(Settings, LogDirectoryAndDays) {
    // Without a value the log keeps 31 days. 1 and 366 are the ends of the accepted range; the
    // malformed values further down include 0 and 367, one step outside it.
    struct Case {
        std::map<std::string, std::string> variables;
        std::string directory;
        int days;
    } cases[] = {
        {{}, "", 31},
        {{{"SKELVORIN_LOG", "/var/lib/skelvorin/ttyS0"}}, "/var/lib/skelvorin/ttyS0", 31},
        {{{"SKELVORIN_LOG", "log"}, {"SKELVORIN_LOG_DAYS", "1"}}, "log", 1},
        {{{"SKELVORIN_LOG_DAYS", "366"}}, "", 366},
    };
    for (const Case& c : cases) {
        Parsed p = ParseWith(c.variables);
        EXPECT_TRUE(p.problems.empty());
        EXPECT_EQ(p.settings.logDirectory, c.directory);
        EXPECT_EQ(p.settings.logDays, c.days);
    }
}

// The names come from the displays' table: each row's name chooses its display, and a name
// that is none of them is answered with all of them and the display used instead.
TEST(Settings, EachDisplaysNameChoosesItAndAnUnknownOneListsThem) {
    // A new row in the table is tried here without further work, but the message expected below
    // spells out the names and has to be changed by hand.
    for (const skv::displays::Row& row : skv::displays::kRows) {
        Parsed p = ParseWith({{"SKELVORIN_DISPLAY", row.name}});
        EXPECT_TRUE(p.problems.empty()) << row.name;
        EXPECT_EQ(p.settings.display, row.kind) << row.name;
    }
    // The terminal flag is set so that the fallback can be seen to follow the session: with no
    // DISPLAY and a terminal present, the unknown name ends in "using terminal".
    Parsed p = ParseWith({{"SKELVORIN_DISPLAY", "sdl"}}, true);
    ASSERT_EQ(p.problems.size(), 1u);
    EXPECT_EQ(p.problems[0], "skelvorin: SKELVORIN_DISPLAY=\"sdl\" is not window, terminal or none; using terminal");
}

TEST(Settings, AMalformedValueGivesOneLineAndTheDefault) {
    // The values are near misses: one step outside a range (0 and 17 for the scale), the wrong
    // case, a stray space, trailing characters, a missing number, or more digits than the number
    // can hold.
    struct Case {
        const char* name;
        const char* value;
    } cases[] = {
        {"SKELVORIN_DISPLAY", "Window"},      {"SKELVORIN_DISPLAY", "sdl"},
        {"SKELVORIN_SCALE", "0"},             {"SKELVORIN_SCALE", "17"},
        {"SKELVORIN_SCALE", "-2"},            {"SKELVORIN_SCALE", "2x"},
        {"SKELVORIN_SCALE", " 3"},            {"SKELVORIN_SCALE", "99999999999999999999999"},
        {"SKELVORIN_CLOCK", "Virtual"},       {"SKELVORIN_CLOCK", "virtual:"},
        {"SKELVORIN_CLOCK", "virtual:+"},     {"SKELVORIN_CLOCK", "virtual:1.5"},
        {"SKELVORIN_CLOCK", "virtual:+-3"},   {"SKELVORIN_CLOCK", "virtual 5"},
        {"SKELVORIN_CLOCK", "virtual:99999999999999999"},
        {"SKELVORIN_CLOCK", "virtaul"},       {"SKELVORIN_CLOCK", "systme"},
        {"SKELVORIN_REFCLOCK", "shm"},        {"SKELVORIN_REFCLOCK", "shm:"},
        {"SKELVORIN_REFCLOCK", "shm:256"},    {"SKELVORIN_REFCLOCK", "shm:-1"},
        {"SKELVORIN_REFCLOCK", "SHM:0"},      {"SKELVORIN_REFCLOCK", "sock:/run/x"},
        {"SKELVORIN_REFCLOCK", "shm:1 "},
        {"SKELVORIN_LOG_DAYS", "0"},          {"SKELVORIN_LOG_DAYS", "367"},
        {"SKELVORIN_LOG_DAYS", "7d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        // DISPLAY makes Window the session's default. Without it the display rows would fall back
        // to None, as no terminal is given.
        Parsed p = ParseWith({{c.name, c.value}, {"DISPLAY", ":0"}});
        ASSERT_EQ(p.problems.size(), 1u);
        EXPECT_NE(p.problems[0].find(c.name), std::string::npos) << p.problems[0];
        // The complaint has to quote the value as it was given, which can be checked literally
        // because no row holds a control character.
        EXPECT_NE(p.problems[0].find(std::string("\"") + c.value + "\""), std::string::npos) << p.problems[0];
        EXPECT_EQ(p.problems[0].find('\n'), std::string::npos);
        EXPECT_EQ(p.settings.display, Display::Window);
        EXPECT_EQ(p.settings.scale, 2);
        EXPECT_EQ(p.settings.refclockUnit, -1);
        // A bad clock value falls back to the virtual clock, never to the host's.
        EXPECT_EQ(p.settings.virtualClock, std::string(c.name) == "SKELVORIN_CLOCK");
        // A bad offset is dropped whole: "virtual:1.5" must give 0, not the 1 it starts with.
        EXPECT_EQ(p.settings.clockOffsetSeconds, 0);
        if (std::string(c.name) == "SKELVORIN_CLOCK") {
            EXPECT_NE(p.problems[0].find("using virtual"), std::string::npos) << p.problems[0];
        }
    }
}

TEST(Settings, TimeDaemonFeedUnits) {
    // Units run from 0 to 255, so -1 is free to mean no feed. An empty value counts as unset,
    // without a complaint and without the malformed flag.
    struct Case {
        const char* value;
        int unit;
    } cases[] = {{"shm:0", 0}, {"shm:2", 2}, {"shm:255", 255}, {"", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Parsed p = ParseWith({{"SKELVORIN_REFCLOCK", c.value}});
        EXPECT_TRUE(p.problems.empty());
        EXPECT_EQ(p.settings.refclockUnit, c.unit);
        EXPECT_FALSE(p.settings.refclockMalformed);
    }
    EXPECT_EQ(ParseWith({}).settings.refclockUnit, -1);
}

// A daemon was meant to keep the clock: a malformed feed is no feed, and no clock set either.
TEST(Settings, AMalformedFeedMeansNoFeedAndNoClockSet) {
    // The unit is -1 here just as when no feed was asked for, so `refclockMalformed` is the only
    // setting checked here that tells the two apart.
    for (const char* value : {"shm0", "shm:256", "shm:-1", "shm:", "sock:/run/x"}) {
        SCOPED_TRACE(value);
        Parsed p = ParseWith({{"SKELVORIN_REFCLOCK", value}});
        EXPECT_EQ(p.settings.refclockUnit, -1);
        EXPECT_TRUE(p.settings.refclockMalformed);
        ASSERT_EQ(p.problems.size(), 1u);
        EXPECT_NE(p.problems[0].find("; using no time daemon feed, and setting no clock"), std::string::npos) << p.problems[0];
    }
}

TEST(Settings, AComplaintStaysOneHarmlessLine) {
    // The value carries a line break and the escape sequence that clears a terminal's screen. The
    // complaint quotes values, so neither character may reach it raw.
    Parsed p = ParseWith({{"SKELVORIN_SCALE", "3\n\x1b[2J"}});
    ASSERT_EQ(p.problems.size(), 1u);
    EXPECT_EQ(p.problems[0].find_first_of("\n\x1b"), std::string::npos) << p.problems[0];
    EXPECT_EQ(p.settings.scale, 2);
}

TEST(Settings, PortsTraceAndSnapshot) {
    // COM2 is left unset between two ports that are set, so a slip in the numbering would show:
    // COM1, COM3 and COM256 land at 0, 2 and 255, and index 1 keeps its default.
    Parsed p = ParseWith({{"SKELVORIN_COM1", "/dev/pts/7"},
                          {"SKELVORIN_COM256", "/tmp/last"},
                          {"SKELVORIN_COM3", ""},
                          {"SKELVORIN_TRACE", "-"},
                          {"SKELVORIN_SNAPSHOT", "/tmp/screen.png"}});
    // An empty device is told like any malformed value, and the default is used.
    EXPECT_EQ(p.problems, (std::vector<std::string>{"skelvorin: SKELVORIN_COM3=\"\" is not a device path; using /dev/ttyS2"}));
    EXPECT_EQ(p.settings.ports[0], "/dev/pts/7");
    EXPECT_EQ(p.settings.ports[1], "/dev/ttyS1");
    EXPECT_EQ(p.settings.ports[2], "/dev/ttyS2");
    EXPECT_EQ(p.settings.ports[255], "/tmp/last");
    EXPECT_EQ(p.settings.tracePath, "-");
    EXPECT_EQ(p.settings.snapshotPath, "/tmp/screen.png");
}

// An empty string is the answer for a number outside the range, tried one step beyond each end and
// below zero. For 1 and 256 it is only checked that some device comes back, not which.
TEST(Settings, PortDeviceKnowsOnlyPortsOneTo256) {
    EXPECT_EQ(skv::settings::PortDevice(0), "");
    EXPECT_EQ(skv::settings::PortDevice(257), "");
    EXPECT_EQ(skv::settings::PortDevice(-1), "");
    EXPECT_NE(skv::settings::PortDevice(1), "");
    EXPECT_NE(skv::settings::PortDevice(256), "");
}

}  // namespace
