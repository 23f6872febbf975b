/*
 * Runs trace events and debug output through the real trace writer and compares the resulting
 * file, byte for byte, with the expected JSON lines. The fixture points the process's one trace at
 * a fresh file per test, so a test only emits events and reads the lines back. Later tests replace
 * that target with links, FIFOs, sockets and devices, or limit the file's size, to see which paths
 * are refused and how failed writes are reported. The trace, the recorded debug output and the
 * switch that silences stderr are shared by the whole process, so each test puts back what it
 * changed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "core/debug.h"
#include "core/trace.h"
#include "file_size_limit.h"
#include "platform.h"
#include "platform_testing.h"

namespace {

using skv::trace::Event;

// Gives each test a trace that is already open on an empty file. The file is named after the test,
// so two tests of this fixture never share one.
class TraceFile : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = ::testing::TempDir() + "trace_test_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                ".jsonl";
        // Opening a trace appends, so a file left by an earlier run that died would add its lines
        // to the exact comparisons.
        std::remove(path_.c_str());
        ASSERT_TRUE(skv::testing::TraceTo(path_));
        // The text is thrown away here: debug output recorded before this test would otherwise
        // turn up in the tests that compare the record exactly.
        skv::testing::TakeDebugOutput();
    }
    void TearDown() override {
        skv::testing::StopTrace();
        std::remove(path_.c_str());
    }
    // Reads the file while the trace may still be open. Line feeds inside texts are escaped, so
    // one event is one line; a last line with no line feed still counts as a line.
    std::vector<std::string> Lines() const {
        std::ifstream in(path_, std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::string path_;
};

TEST_F(TraceFile, FieldsFollowEvInTheOrderAdded) {
    EXPECT_TRUE(skv::trace::Enabled());
    Event("window").Str("op", "create").Num("hwnd", 0x30002000).Num("id", -1).Str("class", u"STATIC").Bool("ok", true).Emit();
    Event("exit").Num("code", 0).Emit();
    // The two ends of the 64-bit range, where a formatter that negates the value first would
    // overflow on the minimum.
    Event("n").Num("min", LLONG_MIN).Num("max", LLONG_MAX).Bool("no", false).Emit();
    std::vector<std::string> want = {
        R"({"ev":"window","op":"create","hwnd":805314560,"id":-1,"class":"STATIC","ok":true})",
        R"({"ev":"exit","code":0})",
        R"({"ev":"n","min":-9223372036854775808,"max":9223372036854775807,"no":false})",
    };
    EXPECT_EQ(Lines(), want);
}

TEST_F(TraceFile, AnOrdinaryLineAllocatesNothing) {
    // Built before the counter starts, because the string itself allocates. Its 200 degree signs
    // take two bytes each in UTF-8, so the text alone is 400 bytes of the line.
    const std::u16string text(200, u'\u00B0');
    {
        AllocationCounter counter;
        Event("settext").Num("hwnd", 0x30002000).Num("id", 1004).Str("text", text).Emit();
        Event("port").Str("op", "open").Str("path", std::string_view("/dev/ttyS0")).Bool("ok", true).Emit();
        EXPECT_EQ(counter.Count(), 0);
    }
    EXPECT_EQ(Lines().size(), 2u);
}

TEST_F(TraceFile, StringsAreEscapedAndWrittenAsUtf8) {
    struct Case {
        std::u16string text;
        std::string json;
    } cases[] = {
        {u"plain / text", R"("plain / text")"},
        {u"say \"hi\"", R"("say \"hi\"")"},
        {u"C:\\path", R"("C:\\path")"},
        {u"line\nfeed\ttab\r", R"("line\u000afeed\u0009tab\u000d")"},
        {std::u16string{u'a', char16_t(0), char16_t(0x1f), char16_t(0x7f)}, "\"a\\u0000\\u001f\x7f\""},
        {u"25 \u00B0C \u20AC \U0001F600", "\"25 \xC2\xB0" "C \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {std::u16string{char16_t(0xD800), u'x'}, "\"\xEF\xBF\xBDx\""},
    };
    for (const Case& c : cases) Event("t").Str("text", c.text).Emit();
    // The narrow overload takes UTF-8 as it stands, so here a bad byte rather than a lone
    // surrogate has to become U+FFFD.
    Event("t").Str("text", std::string_view("bad \xFF utf-8 \"\n")).Emit();

    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(lines[i], R"({"ev":"t","text":)" + cases[i].json + "}");
    EXPECT_EQ(lines.back(), "{\"ev\":\"t\",\"text\":\"bad \xEF\xBF\xBD utf-8 \\\"\\u000a\"}");
}

TEST_F(TraceFile, ALongLineIsWrittenWhole) {
    std::u16string title(3000, u'w');
    Event("window").Str("title", title).Num("x", 1).Emit();
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], R"({"ev":"window","title":")" + std::string(3000, 'w') + R"(","x":1})");
}

TEST_F(TraceFile, AppendsAndStopsCleanly) {
    Event("first").Emit();
    ASSERT_TRUE(skv::testing::TraceTo(path_));  // reopening appends
    Event e("second");
    e.Emit();
    e.Emit();  // once only
    skv::testing::StopTrace();
    EXPECT_FALSE(skv::trace::Enabled());
    Event("third").Str("a", "b").Emit();
    EXPECT_EQ(Lines(), (std::vector<std::string>{R"({"ev":"first"})", R"({"ev":"second"})"}));
}

TEST_F(TraceFile, AnUnopenableFileTurnsTheTraceOff) {
    // SetUp has already opened a good trace. The failed open must end that one too, or events
    // would go on landing in the old file.
    EXPECT_FALSE(skv::testing::TraceTo("/nonexistent-directory/trace.jsonl"));
    EXPECT_FALSE(skv::trace::Enabled());
    Event("lost").Emit();
}

// Whatever waits where the trace should go: a monitor run by root must not be steered into
// appending to a file it was never meant to write, nor held up by a FIFO nobody reads, nor
// hand its lines to whoever reads one.
TEST_F(TraceFile, OnlyTheUsersOwnFileOrACharacterDeviceIsTaken) {
    skv::testing::StopTrace();
    const std::string target = path_ + ".target", link = path_ + ".link", foreign = path_ + ".foreign";
    const std::string fifo = path_ + ".fifo", read = path_ + ".read-fifo";
    const std::string socket = "/tmp/skv-trace-" + std::to_string(::getpid()) + ".socket";  // fits sun_path
    const std::string directory = path_ + ".directory";
    std::ofstream(target) << "root only\n";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_EQ(::mkfifo(read.c_str(), 0666), 0);
    ASSERT_EQ(::mkdir(directory.c_str(), 0777), 0);
    // With a reader present, a non-blocking open for writing succeeds on a FIFO. This case
    // therefore can't be refused just because the open fails, as it can for the FIFO without a
    // reader.
    int reader = ::open(read.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // a reader waits on it
    ASSERT_GE(reader, 0);
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, so that a zero byte from the cleared address is left after the copied path.
    ASSERT_LT(socket.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket.c_str(), socket.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    struct Case {
        const char* what;
        std::string path;
        bool opens;
    };
    // The link points at the same file that is accepted under its own name further down, so what
    // is refused is the link and not its target.
    std::vector<Case> cases{{"a symbolic link", link, false},
                            {"a FIFO nobody reads", fifo, false},
                            {"a FIFO somebody reads", read, false},
                            {"a socket", socket, false},
                            {"a directory", directory, false},
                            {"the user's own file", target, true},
                            {"a missing file, made", path_ + ".new", true},
                            {"a character device", "/dev/null", true}};
    // Only root can give files away. The FIFOs change owner as well, so under root they are
    // another user's.
    if (::geteuid() == 0) {
        std::ofstream(foreign) << "another user's\n";
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        cases.push_back({"another user's file", foreign, false});
        ASSERT_EQ(::chown(fifo.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(read.c_str(), 65534, 65534), 0);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(skv::testing::TraceTo(c.path), c.opens);  // returns: nothing blocks
        EXPECT_EQ(skv::trace::Enabled(), c.opens);
        // Emitted only after a refusal: a line that got through would show in the target or at the
        // FIFO's reader. The accepted cases write nothing, which keeps the target's text
        // comparable below.
        if (!c.opens) Event("lost").Emit();
        skv::testing::StopTrace();
    }
    std::ifstream in(target);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "root only\n");
    char got[64];
    // Zero means no writer has the FIFO open, and -1 that one has but wrote nothing; both pass.
    // Only a positive count means bytes arrived.
    EXPECT_LE(::read(reader, got, sizeof got), 0) << "the FIFO's reader was handed trace lines";
    ::close(reader);
    ::close(listener);
    // The foreign file exists only under root; removing a missing one fails harmlessly.
    for (const std::string& p : {target, link, foreign, fifo, read, socket, path_ + ".new"}) std::remove(p.c_str());
    ::rmdir(directory.c_str());
}

TEST_F(TraceFile, DebugOutputGoesToStderrTheTraceAndTheRecord) {
    ::testing::internal::CaptureStderr();
    OutputDebugStringW(u"ProcessPacket: Ignoring packet 0x45 (length 10)\n");
    OutputDebugStringW(u"no line end, \u00B0");
    std::string stderrText = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(stderrText, "ProcessPacket: Ignoring packet 0x45 (length 10)\nno line end, \xC2\xB0");
    // Both calls come back joined in one string, with nothing added between them.
    EXPECT_EQ(skv::testing::TakeDebugOutput(), u"ProcessPacket: Ignoring packet 0x45 (length 10)\nno line end, \u00B0");
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           R"({"ev":"debug","text":"ProcessPacket: Ignoring packet 0x45 (length 10)\u000a"})",
                           "{\"ev\":\"debug\",\"text\":\"no line end, \xC2\xB0\"}",
                       }));
}

TEST_F(TraceFile, SuppressedDebugOutputSkipsOnlyStderr) {
    skv::debug::SetStderrSuppressed(true);
    ::testing::internal::CaptureStderr();
    OutputDebugStringW(u"while the terminal shows the screen");
    std::string stderrText = ::testing::internal::GetCapturedStderr();
    // Switched back before the checks, so that no failure can leave later tests without stderr
    // output.
    skv::debug::SetStderrSuppressed(false);

    EXPECT_EQ(stderrText, "");
    EXPECT_EQ(skv::testing::TakeDebugOutput(), u"while the terminal shows the screen");
    EXPECT_EQ(Lines(), (std::vector<std::string>{R"({"ev":"debug","text":"while the terminal shows the screen"})"}));
}

TEST_F(TraceFile, LongDebugTextIsWrittenInFull) {
    // That makes 15,000 bytes, so a fixed buffer or a single short write would show as a cut text.
    std::u16string text(5000, u'\u20AC');  // three bytes each in UTF-8
    ::testing::internal::CaptureStderr();
    OutputDebugStringW(text.c_str());
    std::string stderrText = ::testing::internal::GetCapturedStderr();
    std::string want;
    for (int i = 0; i < 5000; ++i) want += "\xE2\x82\xAC";
    EXPECT_EQ(stderrText, want);
}

// A trace that cannot be written is told in one line, once, until it can be written again.
TEST(TraceFailure, AFullDeviceIsToldOnce) {
    // This device opens normally and fails each write with "No space left on device", so the open
    // succeeds and the failure shows only in Emit.
    ASSERT_TRUE(skv::testing::TraceTo("/dev/full"));
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) Event("debug").Str("text", "lost").Emit();
    std::string err = ::testing::internal::GetCapturedStderr();
    skv::testing::StopTrace();
    EXPECT_EQ(err, "skelvorin: cannot write the trace file /dev/full: No space left on device; its lines are lost until "
                   "it can be written again\n");
}

// A write cut short (the disk filled up halfway through a line) leaves half a line; once
// space is back, the trace goes on with a whole line of its own, never glued to that half.
TEST_F(TraceFile, AfterAWriteCutShortTheTraceGoesOnOnAFreshLine) {
    // Larger than what the test's captured standard error will hold, which the same limit cuts.
    for (int i = 0; i < 50; ++i) Event("before").Str("text", std::string(100, 'b')).Emit();
    // The size is read with the trace still open, so it counts on each Emit having reached the
    // file.
    struct stat st{};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    ::testing::internal::CaptureStderr();
    // If the 50 lines take 6,300 bytes, the limit is 6,310: the next line gets ten bytes in and
    // the one after it none.
    FileSizeLimit full(static_cast<rlim_t>(st.st_size) + 10);
    ASSERT_TRUE(full.ok());
    Event("cut").Str("text", std::string(100, 'c')).Emit();  // ten bytes of it fit
    Event("lost").Emit();
    full.Lift();
    Event("after").Emit();
    Event("again").Emit();
    std::string err = ::testing::internal::GetCapturedStderr();

    std::vector<std::string> lines = Lines();
    // 50 whole lines, the stub and the two events after the lift make 53; the event emitted at the
    // full limit leaves no trace.
    ASSERT_EQ(lines.size(), 53u);
    // The ten bytes that fitted are {"ev":"cut, without a line feed. The next event has to supply
    // one first, or it would continue this line.
    EXPECT_EQ(lines[50], std::string(R"({"ev":"cut","text":"cccc)").substr(0, 10));
    EXPECT_EQ(lines[51], R"({"ev":"after"})");
    EXPECT_EQ(lines[52], R"({"ev":"again"})");
    // Two failed events give one complaint, and the first line written after the lift gives one
    // notice; the second adds nothing.
    EXPECT_EQ(err, "skelvorin: cannot write the trace file " + path_ +
                       ": File too large; its lines are lost until it can be written again\n"
                       "skelvorin: the trace file " + path_ + " is written again\n");
}

}  // namespace
