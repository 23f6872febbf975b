// The line's recording: the bytes as the reads delivered them, bounded, and its failures told in
// one line each, with what the recording is written beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capture_file.h"
#include "core/version.h"
#include "file_size_limit.h"
#include "platform_testing.h"
#include "serial/recording.h"

namespace {

namespace fs = std::filesystem;
using skv::serial::Recording;

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class RecordingFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) / ("recording-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / "line.bin").string();
        skv::testing::TakeLogLines();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Hands `stream` over in reads of 1 to 256 bytes, as the reader's reads come.
    static void PutInReads(Recording& r, const std::vector<BYTE>& stream) {
        std::size_t at = 0, size = 1;
        while (at < stream.size()) {
            const std::size_t n = std::min(size, stream.size() - at);
            r.Put(stream.data() + at, n);
            at += n;
            size = size % 256 + 37;
        }
    }

    fs::path dir_;
    std::string path_;
};

TEST_F(RecordingFile, HoldsTheBytesAsTheyCameAndSaysWhatItIs) {
    auto stream = ReadCapture("timing-a.bin");
    ASSERT_TRUE(stream);
    // Whatever the file held before is gone: the recording is of this run alone.
    std::ofstream(path_) << "an older recording";
    {
        Recording r(path_, 1 << 20, "/dev/ttyUSB7");
        PutInReads(r, *stream);
        r.Finish();
        r.Put(stream->data(), 10);  // after the end: taken by nothing
    }
    EXPECT_EQ(Slurp(path_), std::string(stream->begin(), stream->end()));
    const std::string note = Slurp(path_ + ".txt");
    for (const std::string& wanted : {std::string("Skelvorin ") + skv::ProgramVersion(), std::string("device: /dev/ttyUSB7\n"),
                                      std::string("\nstarted: 20"), std::string("size limit: 1048576 bytes\n"),
                                      ", " + std::to_string(stream->size()) + " bytes, the monitor ended\n"})
        EXPECT_NE(note.find(wanted), std::string::npos) << wanted << "\n" << note;
    EXPECT_EQ(skv::testing::TakeLogLines(), "");
}

// Each way it stops short: the bytes up to there stay, and one line says why.
TEST_F(RecordingFile, StopsWithOneLine) {
    auto stream = ReadCapture("timing-b.bin");
    ASSERT_TRUE(stream);
    struct Case {
        const char* name;
        std::uint64_t limit;
        std::size_t oneRead;  // a read that alone outgrows what the ring holds; 0: reads as they come
        std::size_t kept;
        std::string line, ended;
    } cases[] = {
        {"full", 1000, 0, 1000,
         "skelvorin: the recording " + path_ + " is full at 1000 bytes (SKELVORIN_RECORD_SIZE); it stops there\n",
         ", 1000 bytes, full\n"},
        {"behind", 1 << 20, 70'000, 0,
         "skelvorin: the recording " + path_ + " stops at 0 bytes: the disk did not keep up with the line\n",
         ", 0 bytes, the disk did not keep up with the line\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            Recording r(path_, c.limit, "/dev/ttyS0");
            if (c.oneRead) {
                std::vector<BYTE> big(c.oneRead, 0x10);
                r.Put(big.data(), big.size());
            }
            PutInReads(r, *stream);
            PutInReads(r, *stream);
            r.Finish();
        }
        EXPECT_EQ(Slurp(path_), std::string(stream->begin(), stream->begin() + static_cast<long>(c.kept)));
        EXPECT_EQ(skv::testing::TakeLogLines(), c.line);
        const std::string note = Slurp(path_ + ".txt");
        EXPECT_NE(note.find(c.ended), std::string::npos) << note;
    }
}

// A disk that fills up (here a file size limit) ends the recording where the disk did.
TEST_F(RecordingFile, AFullDiskEndsItWithOneLine) {
    auto stream = ReadCapture("timing-c.bin");
    ASSERT_TRUE(stream);
    {
        FileSizeLimit full(2000);
        ASSERT_TRUE(full.ok());
        Recording r(path_, 1 << 20, "/dev/ttyS0");
        PutInReads(r, *stream);
        r.Finish();
    }
    EXPECT_EQ(Slurp(path_), std::string(stream->begin(), stream->begin() + 2000));
    EXPECT_EQ(skv::testing::TakeLogLines(),
              "skelvorin: cannot write the recording " + path_ + ": File too large; it stops at 2000 bytes\n");
    EXPECT_NE(Slurp(path_ + ".txt").find(", 2000 bytes, a write failed\n"), std::string::npos);
}

// A link planted where the recording goes is not followed, and what it points to stays as it was.
TEST_F(RecordingFile, ALinkIsRefusedAndLeftAsItWas) {
    const fs::path target = dir_ / "precious";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, path_);
    {
        Recording r(path_, 1 << 20, "/dev/ttyS0");
        const BYTE bytes[] = {0x10, 0x8F, 0x10, 0x03};
        r.Put(bytes, sizeof bytes);
        r.Finish();
    }
    EXPECT_EQ(Slurp(target), "keep");
    EXPECT_EQ(skv::testing::TakeLogLines(),
              "skelvorin: cannot record the line into " + path_ + ": it is a symbolic link; no recording\n");
}

}  // namespace
