// The program's screens, pixel by pixel, against pictures the program itself made once and that
// were checked by eye: tests/golden/*.png. After an intended change of what a screen shows,
// scripts/golden makes them again (review the new pictures before committing them).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "gdi_testing.h"
#include "harness/monitor.h"

using namespace e2e;

namespace {

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
};

bool Load(const std::string& path, Picture& p) {
    return skv::testing::ReadPng(path.c_str(), p.width, p.height, p.pixels);
}

// Channels this close count as equal: room for anti-aliasing that rounds another way.
constexpr int kChannelTolerance = 32;
// And this many pixels may differ by more, out of 76800.
constexpr int kPixelTolerance = 200;

int Differing(const Picture& a, const Picture& b, RECT& bounds) {
    int n = 0;
    bounds = RECT{a.width, a.height, 0, 0};
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            std::uint32_t p = a.pixels[static_cast<std::size_t>(y) * a.width + x];
            std::uint32_t q = b.pixels[static_cast<std::size_t>(y) * b.width + x];
            bool same = true;
            for (int shift : {0, 8, 16})
                same = same && std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((q >> shift) & 0xFF)) <=
                                   kChannelTolerance;
            if (same) continue;
            ++n;
            bounds.left = std::min<LONG>(bounds.left, x);
            bounds.top = std::min<LONG>(bounds.top, y);
            bounds.right = std::max<LONG>(bounds.right, x + 1);
            bounds.bottom = std::max<LONG>(bounds.bottom, y + 1);
        }
    return n;
}

// Compares the snapshot at `actual` with the golden picture `name`, or replaces the golden
// picture when SKELVORIN_UPDATE_GOLDEN is set.
void ExpectLooksLike(const std::string& actual, const std::string& name) {
    ASSERT_FALSE(actual.empty()) << "no snapshot of " << name;
    const std::string golden = std::string(SKV_SOURCE_DIR) + "/tests/golden/" + name + ".png";
    if (std::getenv("SKELVORIN_UPDATE_GOLDEN")) {
        std::filesystem::copy_file(actual, golden, std::filesystem::copy_options::overwrite_existing);
        std::printf("wrote %s\n", golden.c_str());
        return;
    }
    Picture want, got;
    ASSERT_TRUE(Load(golden, want)) << "missing golden picture " << golden << ": make it with scripts/golden";
    ASSERT_TRUE(Load(actual, got));
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    RECT where{};
    int differing = Differing(got, want, where);
    if (differing > kPixelTolerance) {
        // Kept for a look beside the golden one.
        std::string kept = std::filesystem::absolute("golden-actual-" + name + ".png").string();
        std::filesystem::copy_file(actual, kept, std::filesystem::copy_options::overwrite_existing);
        ADD_FAILURE() << name << ": " << differing << " pixels differ from " << golden << ", within x " << where.left
                      << ".." << where.right << ", y " << where.top << ".." << where.bottom << "; the screen is in "
                      << kept << "; if the change is intended, run scripts/golden";
    }
}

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
