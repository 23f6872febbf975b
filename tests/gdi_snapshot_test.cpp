// The screen written as a PNG reads back pixel for pixel.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "gdi_testing.h"
#include "platform.h"

namespace {

// Writes the screen to PNG files in a temporary directory made for each test and reads them back.
// DrawPattern paints the same picture for the same seed, WriteSnapshot stores it, and ReadPng
// returns pixels to compare with the screen, which must not be painted on in between. Entries
// lists the directory, so the tests also see files that a write leaves behind.
class Snapshot : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/skv-snapshot-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // rmdir removes only an empty directory, so the files go first.
        for (const std::string& name : Entries()) unlink((dir + "/" + name).c_str());
        rmdir(dir.c_str());
    }
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        // A directory that cannot be opened gives an empty list.
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }
    // Something in every channel and at the corners, so a swapped or shifted pixel shows.
    static void DrawPattern(std::uint32_t seed) {
        HDC dc = skv::testing::CreateScreenDC();
        for (int i = 0; i < 40; ++i) {
            // Unsigned arithmetic wraps, so the sequence is the same on every run.
            seed = seed * 1103515245u + 12345u;
            RECT r{static_cast<LONG>(seed % 240), static_cast<LONG>((seed >> 8) % 320), 0, 0};
            // Sides are 1 to 60 pixels long, so no rectangle is empty, though some may reach past
            // the screen's edge.
            r.right = r.left + 1 + static_cast<LONG>((seed >> 16) % 60);
            r.bottom = r.top + 1 + static_cast<LONG>((seed >> 20) % 60);
            HBRUSH brush = CreateSolidBrush(seed & 0xFFFFFF);
            FillRect(dc, &r, brush);
            DeleteObject(brush);
        }
        // Painted after the random rectangles, which could otherwise cover them; the text at 100
        // to 140 stays clear of them.
        RECT corners[] = {{0, 0, 1, 1}, {239, 0, 240, 1}, {0, 319, 1, 320}, {239, 319, 240, 320}};
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        for (const RECT& r : corners) FillRect(dc, &r, red);
        DeleteObject(red);
        SetTextColor(dc, RGB(0, 0, 255));
        SetBkMode(dc, TRANSPARENT);
        RECT text{0, 100, 240, 140};
        DrawTextW(dc, u"Snapshot", -1, &text, DT_CENTER | DT_SINGLELINE);  // anti-aliased edges
        skv::testing::ReleaseTestDC(dc);
    }

    std::string dir;
};

TEST_F(Snapshot, ReadsBackEqualToTheScreen) {
    skv::testing::ClearScreen(0xFFFFFF);
    DrawPattern(7);
    const std::string path = dir + "/screen.png";
    ASSERT_TRUE(skv::testing::WriteSnapshot(path.c_str()));
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    ASSERT_TRUE(skv::testing::ReadPng(path.c_str(), width, height, pixels));
    EXPECT_EQ(width, 240);
    EXPECT_EQ(height, 320);
    EXPECT_TRUE(pixels == skv::testing::ScreenPixels());
    // RGB(255, 0, 0) keeps red in the low byte, while a pixel read back has it in the high one, so
    // swapped channels would give 0x0000FF here.
    EXPECT_EQ(pixels[0], 0xFF0000u);
    EXPECT_EQ(Entries(), std::vector<std::string>{"screen.png"}) << "no temporary file is left";
}

TEST_F(Snapshot, ReplacesAnEarlierSnapshot) {
    const std::string path = dir + "/screen.png";
    skv::testing::ClearScreen(0x000000);
    // A black picture comes first, so a second write that left the old file in place would fail
    // the comparison.
    ASSERT_TRUE(skv::testing::WriteSnapshot(path.c_str()));
    skv::testing::ClearScreen(0xFFFFFF);
    DrawPattern(99);
    ASSERT_TRUE(skv::testing::WriteSnapshot(path.c_str()));
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    ASSERT_TRUE(skv::testing::ReadPng(path.c_str(), width, height, pixels));
    EXPECT_TRUE(pixels == skv::testing::ScreenPixels());
    // The second write leaves one file, neither a second snapshot nor a temporary one.
    EXPECT_EQ(Entries().size(), 1u);
}

TEST_F(Snapshot, FailsCleanlyWhereItCannotWrite) {
    // The parent directory does not exist, so no file can be created there.
    EXPECT_FALSE(skv::testing::WriteSnapshot((dir + "/missing/screen.png").c_str()));
    EXPECT_FALSE(skv::testing::WriteSnapshot(""));
    // A directory in the way: the rename fails and the temporary file goes.
    const std::string blocked = dir + "/blocked";
    ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((blocked + "/inner").c_str(), 0700), 0);
    EXPECT_FALSE(skv::testing::WriteSnapshot(blocked.c_str()));
    EXPECT_EQ(Entries(), std::vector<std::string>{"blocked"});
    rmdir((blocked + "/inner").c_str());
}

TEST_F(Snapshot, ReaderRejectsWhatIsNotAPng) {
    const std::string path = dir + "/bad.png";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // The text begins with the PNG signature, so the reader has to reject what comes after it and
    // not just the first bytes.
    std::fputs("\x89PNG\r\n\x1a\n but then nothing sensible", f);
    std::fclose(f);
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    EXPECT_FALSE(skv::testing::ReadPng(path.c_str(), width, height, pixels));
    EXPECT_FALSE(skv::testing::ReadPng((dir + "/absent.png").c_str(), width, height, pixels));
}

}  // namespace
