// skelvorin --status [--json] against a running monitor of the same device, and with none.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "harness/monitor.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using e2e::operator+;

using Outcome = e2e::Ended;

// Runs `skelvorin ARGS...` for the device and runtime directory given, to its end.
Outcome Status(const std::vector<std::string>& args, const std::string& device, const std::string& runtimeDir) {
    return e2e::RunFor(args, device, runtimeDir);
}

class StatusCommand : public e2e::Monitor {};

TEST_F(StatusCommand, TheRunningMonitorTellsWhatItShows) {
    const e2e::PrimaryFields time{2027, 1, 15, 8, 0, 2, true};
    const e2e::SupplementalFields oscillator{0, 0, 0x0000, 0x0400, 0, 0, -3.5f, 0.25f, 1.5f, 39.0f};
    ASSERT_TRUE(FeedUntil(e2e::Primary(time) + e2e::Supplemental(oscillator),
                          [](const e2e::Screen& s) { return s.Shown(e2e::TEMP) == "39.0 C"; }));

    Outcome text = Status({"--status"}, rx.path(), program->runtimeDir());
    EXPECT_EQ(text.code, 0) << text.err;
    EXPECT_EQ(text.out,
              "08:00:02\n15 Jan 2027 UTC\nNormal\nPhase locking\nDoing fixes\nPPS:   -3.50 ns\n10Mhz: +0.25 ppb\n"
              "DAC:   +1.5000 v\nTemp:  39.0 C\nCrit:  0000\nMinor: 0400\n"
              "Arrival delay: not known yet (0 of 30 trusted packets)\n");
    // The same texts as the labels show.
    for (int id : {e2e::DATE, e2e::MODE, e2e::PPS, e2e::DAC, e2e::MINOR})
        EXPECT_NE(text.out.find(screen().Shown(id) + "\n"), std::string::npos) << screen().Shown(id);

    Outcome json = Status({"--status", "--json"}, rx.path(), program->runtimeDir());
    EXPECT_EQ(json.code, 0) << json.err;
    for (const char* part : {R"({"connected":true,)", R"("receiver_time":"2027-01-15T08:00:02")", R"("minor_alarms":1024)",
                             R"("pps_offset_ns":-3.5)", R"("gps_status_name":"Doing fixes")"})
        EXPECT_NE(json.out.find(part), std::string::npos) << part << " in " << json.out;
    EXPECT_EQ(json.out.find('\n'), json.out.size() - 1) << "one object, one line";
}

TEST_F(StatusCommand, WrongOptionsAreAUsageError) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--status", "--xml"}, std::vector<std::string>{"--status", "--json", "x"}}) {
        Outcome o = Status(args, rx.path(), program->runtimeDir());
        EXPECT_EQ(o.code, 2);
        EXPECT_EQ(o.out, "");
        // One line that names what may follow and what did.
        EXPECT_EQ(o.err, "skelvorin: --status takes --json after it, not \"" + args.back() +
                             "\" (see skelvorin --help)\n");
    }
}

TEST(StatusCommandAlone, NoMonitorForTheDeviceIsExitThree) {
    char dir[] = "/tmp/skv-status-run-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    for (const char* option : {"", "--json"}) {
        std::vector<std::string> args = {"--status"};
        if (*option) args.push_back(option);
        Outcome o = Status(args, "/dev/ttyS7", dir);
        EXPECT_EQ(o.code, 3) << o.err;
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "skelvorin: no monitor runs for /dev/ttyS7\n");
    }
    std::string command = std::string("rm -rf '") + dir + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
