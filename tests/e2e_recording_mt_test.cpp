// A recording made by the running program, played to it again: the same bytes give the same
// screen, as a bug report's recording must.
#include <filesystem>

#include "capture_file.h"
#include "gdi_testing.h"
#include "harness/endpoint.h"

using namespace e2e;

namespace {

struct Pixels {
    int width = 0, height = 0;
    std::vector<std::uint32_t> data;
};

Pixels Load(const std::string& path) {
    Pixels p;
    if (!path.empty()) skv::testing::ReadPng(path.c_str(), p.width, p.height, p.data);
    return p;
}

// The labels' texts and colours as last painted, in id order.
std::string Painted(const Screen& s) {
    std::string out;
    for (int id = HOURS; id <= MINOR; ++id) out += std::to_string(id) + " " + s.Shown(id) + " " + s.Color(id) + "\n";
    return out;
}

// A real receiver's stream, then one second of our own whose time marks the end of it, sent in
// pieces of every size as a line delivers them.
std::vector<std::uint8_t> Stream(const std::vector<BYTE>& capture) {
    return std::vector<std::uint8_t>(capture.begin(), capture.end()) +
           Primary({2027, 1, 4, 19, 55, 9, true}) + Supplemental({.mode = 0, .pps = 12.5f, .temperature = 41.5f});
}

bool SendInPieces(Receiver& rx, const std::vector<std::uint8_t>& bytes) {
    std::size_t at = 0, size = 1;
    while (at < bytes.size()) {
        const std::size_t n = std::min(size, bytes.size() - at);
        if (!rx.Send(std::vector<std::uint8_t>(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n))))
            return false;
        at += n;
        size = size % 200 + 23;
    }
    return true;
}

bool ShowsTheEnd(const Screen& s) { return s.Shown(SECONDS) == "09" && s.Shown(TEMP).find("41.5") != std::string::npos; }

TEST(Recording, PlayedAgainGivesTheSameScreen) {
    auto capture = ReadCapture("timing-d.bin");
    ASSERT_TRUE(capture);
    const std::vector<std::uint8_t> sent = Stream(*capture);
    const std::string dir = MakeTempDir();
    ASSERT_FALSE(dir.empty());
    const std::string recording = dir + "/line.bin";

    std::string recordedScreen, recordedPicture;
    {
        Receiver rx;
        ASSERT_TRUE(rx.ok());
        Program program(Options{rx.path(), {}, {"SKELVORIN_RECORD=" + recording}});
        ASSERT_TRUE(WaitShown(program)) << program.Stderr();
        ASSERT_TRUE(SendInPieces(rx, sent));
        ASSERT_TRUE(program.WaitFor(ShowsTheEnd)) << Painted(program.screen());
        recordedScreen = Painted(program.screen());
        recordedPicture = program.Snapshot("recorded.png");
        std::filesystem::copy_file(recordedPicture, dir + "/recorded.png");
        program.Input("ctrl+q");
        EXPECT_EQ(program.WaitExit(), 0);
        EXPECT_EQ(program.Stderr().find("recording"), std::string::npos) << program.Stderr();
    }
    // Every byte the line delivered, and nothing else.
    const std::string recorded = ReadFile(recording);
    EXPECT_EQ(recorded, std::string(sent.begin(), sent.end()));
    const std::string note = ReadFile(recording + ".txt");
    EXPECT_NE(note.find("device: "), std::string::npos) << note;
    EXPECT_NE(note.find(", " + std::to_string(sent.size()) + " bytes, the monitor ended"), std::string::npos) << note;

    Receiver rx;
    ASSERT_TRUE(rx.ok());
    Program replay(Options{rx.path(), {}, {}});
    ASSERT_TRUE(WaitShown(replay)) << replay.Stderr();
    ASSERT_TRUE(rx.Send(std::vector<std::uint8_t>(recorded.begin(), recorded.end())));
    ASSERT_TRUE(replay.WaitFor(ShowsTheEnd)) << Painted(replay.screen());
    EXPECT_EQ(Painted(replay.screen()), recordedScreen);
    const Pixels before = Load(dir + "/recorded.png"), after = Load(replay.Snapshot("replayed.png"));
    ASSERT_GT(before.width, 0);
    EXPECT_EQ(after.width, before.width);
    EXPECT_TRUE(after.data == before.data) << "the replayed screen differs from the recorded one";
    replay.Input("ctrl+q");
    EXPECT_EQ(replay.WaitExit(), 0);
    std::filesystem::remove_all(dir);
}

}  // namespace
