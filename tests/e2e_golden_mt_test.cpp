// The program's screens, pixel by pixel, against pictures the program itself made once and that
// were checked by eye: tests/golden/*.png. After an intended change of what a screen shows,
// scripts/golden makes them again (review the new pictures before committing them).
#include <gtest/gtest.h>

#include <string>

#include "harness/golden.h"
#include "harness/monitor.h"

using namespace e2e;

namespace {

using golden::ExpectLooksLike;
using Golden = Monitor;

const auto kFullPanel = [] {
    return Primary({2025, 3, 4, 23, 58, 7, true}) +
           Supplemental({.pps = 1.25f, .frequency = -0.02f, .dac = 2.0631f, .temperature = 41.2f});
};

}  // namespace

TEST_F(Golden, StartScreen) { ExpectLooksLike(program->Snapshot("start.png"), "start"); }

TEST_F(Golden, FullPanel) {
    ASSERT_TRUE(FeedUntil(kFullPanel(), [](const Screen& s) { return s.Shown(TEMP) == "41.2 C"; }));
    ExpectLooksLike(program->Snapshot("panel.png"), "panel");
}

TEST_F(Golden, WeekLongHoldoverWithExtremeValues) {
    ASSERT_TRUE(FeedUntil(Primary({2038, 11, 20, 23, 59, 59, false}) +
                              Supplemental({.mode = 3, .holdover = 604800, .critical = 0xFFFF, .minor = 0xBDBD,
                                            .status = 8, .activity = 4, .pps = -99999.99f, .frequency = -9999.99f,
                                            .dac = -9.9999f, .temperature = -55.5f}),
                          [](const Screen& s) { return s.Shown(TEMP) == "-55.5 C" && s.Shown(DATE) == "20 Nov 2038 GPS"; }));
    ExpectLooksLike(program->Snapshot("holdover.png"), "holdover");
}

TEST_F(Golden, NoContactAfterData) {
    ASSERT_TRUE(FeedUntil(kFullPanel(), [](const Screen& s) { return s.Shown(TEMP) == "41.2 C"; }));
    // The line falls silent: the read times out and the panel is blanked.
    ASSERT_TRUE(program->WaitFor([](const Screen& s) { return s.Shown(DATE) == "No contact" && s.Shown(TEMP).empty(); }));
    ExpectLooksLike(program->Snapshot("no-contact.png"), "no-contact");
}

TEST_F(Golden, AboutBox) {
    ASSERT_TRUE(FeedUntil(kFullPanel(), [](const Screen& s) { return s.Shown(TEMP) == "41.2 C"; }));
    program->Input("ctrl+a");
    ASSERT_TRUE(program->WaitForEvent([](const Event& e) {
        return e.Is("paint") && e.Str("text") == "Copyright 2026\nThe Skelvorin project\nhttps://skelvorin.example";
    }));
    // The labels behind the box may still change; what shows is the box.
    ExpectLooksLike(program->Snapshot("about.png"), "about");
}

// The box is drawn only by a display that shows it: the desktop window, on SDL's headless driver.
TEST(GoldenBox, CouldNotOpenTheSerialPort) {
    Program program(Options{"/nonexistent/serial-port", {}, {"SDL_VIDEODRIVER=dummy"}, "window"});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.WaitForEvent([](const Event& e) { return e.Is("paint") && e.Str("text") == "OK"; }))
        << program.Stderr() << program.TraceText();
    const std::string& path = program.snapshotPath();
    unlink(path.c_str());
    program.Signal(SIGUSR1);
    auto deadline = Clock::now() + kPatience;
    while (access(path.c_str(), R_OK) != 0 && Clock::now() < deadline) usleep(20000);
    std::string kept = path + ".box.png";
    ASSERT_EQ(rename(path.c_str(), kept.c_str()), 0) << "no snapshot on SIGUSR1";
    ExpectLooksLike(kept, "error-box");
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitExit(), 1) << "the port failed";
}
