// The process entry, run for real: a probe program on the platform's own main gets keys from
// standard input, ends on the shell's close, hide and signals, and leaves its snapshot.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gdi_testing.h"

namespace {

using namespace std::chrono_literals;

// Runs the probe program as a child with pipes on its three standard streams. The cases wait for
// "ready", send keys or a signal, read the output to its end, then collect the exit code. The
// destructor kills and reaps a child that Wait has not collected, so a failed assertion leaves no
// process behind.
class Probe {
public:
    explicit Probe(std::vector<std::string> env) {
        int in[2], out[2], err[2];
        // The child's copies of the pipe ends close at execve, while the dup2 copies on 0 to 2
        // stay open. Otherwise the child would hold the write end of its own input and never see
        // it end.
        if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            // The child sees exactly these variables and inherits none of the test's. The pointers
            // refer into env, which lives until execve.
            std::vector<char*> envp;
            for (auto& e : env) envp.push_back(e.data());
            envp.push_back(nullptr);
            char* argv[] = {const_cast<char*>(SKV_WINDOW_PROBE), nullptr};
            execve(argv[0], argv, envp.data());
            // Reached only when execve fails. It skips the exit handlers and stream buffers copied
            // from the test process.
            _exit(127);
        }
        // The parent must drop the child's ends: with out[1] still open here, reading output_
        // would not report the end after the child exits.
        close(in[0]);
        close(out[1]);
        close(err[1]);
        input_ = in[1];
        output_ = out[0];
        errors_ = err[0];
    }
    ~Probe() {
        // Once Wait has reaped the child its pid may belong to another process, so it must not be
        // signalled.
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {input_, output_, errors_})
            if (fd >= 0) close(fd);
    }
    pid_t pid() const { return pid_; }
    // The pipe blocks, so a text larger than its buffer is written at the pace at which the probe
    // reads.
    void Type(const std::string& lines) { ASSERT_EQ(write(input_, lines.data(), lines.size()), static_cast<ssize_t>(lines.size())); }
    void CloseInput() {
        close(input_);
        // Keeps the destructor from closing a descriptor number that may have been reused.
        input_ = -1;
    }
    // The next line of standard output; empty at its end or after a generous wait.
    std::string Line() {
        // One deadline covers the whole line, so output that trickles in cannot extend the wait.
        auto deadline = std::chrono::steady_clock::now() + 15s;
        for (;;) {
            // A read may bring several lines: "close\nexit\n" returns "close" now and keeps
            // "exit\n" for the next call.
            auto at = pending_.find('\n');
            if (at != std::string::npos) {
                std::string line = pending_.substr(0, at);
                pending_.erase(0, at + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{output_, POLLIN, 0};
            // The remaining time is checked first because a negative timeout would make poll wait
            // without limit.
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
            char chunk[256];
            ssize_t n = read(output_, chunk, sizeof chunk);
            if (n <= 0) return {};
            pending_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    std::vector<std::string> LinesToEnd() {
        std::vector<std::string> lines;
        // An empty line, the end of output and a timeout all stop the loop alike.
        for (std::string l = Line(); !l.empty(); l = Line()) lines.push_back(l);
        return lines;
    }
    // The exit code, or -1 when it did not end in time or ended otherwise.
    int Wait() {
        // 1500 rounds of 10 ms give about 15 seconds.
        for (int i = 0; i < 1500; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }
    std::string Errors() {
        std::string all;
        char chunk[256];
        // Without blocking, the read stops once the pipe is drained. Call this after Wait, when
        // the child has written all it will.
        fcntl(errors_, F_SETFL, O_NONBLOCK);
        for (ssize_t n; (n = read(errors_, chunk, sizeof chunk)) > 0;) all.append(chunk, static_cast<std::size_t>(n));
        return all;
    }
    // Clock ticks of CPU the child has used so far.
    long CpuTicks() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The program name in the second field is in parentheses and may itself hold spaces or
        // parentheses, so parsing starts after the last one, at field 3.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string skip;
        // Skips fields 3 to 13; fields 14 and 15 are the user and system time.
        for (int i = 3; i < 14; ++i) fields >> skip;
        long user = 0, system = 0;
        fields >> user >> system;
        return user + system;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1, output_ = -1, errors_ = -1;
    bool exited_ = false;
    std::string pending_;
};

// Declare it before the Probe that writes into it: destruction runs in reverse, so the child is
// gone before the directory is removed.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the X's in place, so this must be a writable array.
        char pattern[] = "/tmp/window_process_XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { (void)!std::system(("rm -rf " + path_).c_str()); }
    std::string operator/(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::vector<std::string> Env(std::initializer_list<std::string> extra) {
    std::vector<std::string> env(extra);
    env.push_back("PATH=/usr/bin:/bin");
    // The first of two values is the one seen, so a case's own display comes first.
    env.push_back("SKELVORIN_DISPLAY=none");
    return env;
}

TEST(ProcessEntry, KeysFromStandardInputReachTheForegroundWindow) {
    TempDir dir;
    Probe probe(Env({"SKELVORIN_TRACE=" + (dir / "trace")}));
    ASSERT_EQ(probe.Line(), "ready");
    probe.Type("ctrl+a\nx\nenter\nclose\n");
    // Codes are hexadecimal: ctrl is key 11, A is key 41, and together they give character 1. Ctrl
    // is released last. A plain x is key 58 and character 78.
    std::vector<std::string> expected{"keydown 11", "keydown 41", "char 1",    "keyup 41",  "keyup 11",
                                      "keydown 58", "char 78",    "keyup 58",  "keydown D", "char D",
                                      "keyup D",    "close",      "exit"};
    EXPECT_EQ(probe.LinesToEnd(), expected);
    EXPECT_EQ(probe.Wait(), 7) << "WinMain's result is the exit code";
    // Read only after the exit, since the event looked for is the one that records it.
    std::ifstream trace(dir / "trace");
    std::string all((std::istreambuf_iterator<char>(trace)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("{\"ev\":\"exit\",\"code\":7}"), std::string::npos) << all;
}

TEST(ProcessEntry, TheShellsSignalsAndHideCloseTheMainWindow) {
    struct Case {
        const char* what;
        int signal;  // 0: the input line instead
        const char* line;
        const char* said;
    };
    const Case cases[] = {
        {"SIGTERM", SIGTERM, nullptr, "close"},
        {"SIGINT", SIGINT, nullptr, "close"},
        {"hide", 0, "hide\n", "hidden"},
    };
    for (const Case& c : cases) {
        Probe probe(Env({}));
        ASSERT_EQ(probe.Line(), "ready") << c.what;
        if (c.signal)
            kill(probe.pid(), c.signal);
        else
            probe.Type(c.line);
        EXPECT_EQ(probe.LinesToEnd(), (std::vector<std::string>{c.said, "exit"})) << c.what;
        EXPECT_EQ(probe.Wait(), 7) << c.what;
    }
}

TEST(ProcessEntry, EndOfInputIsNoErrorAndTheIdleProgramSleeps) {
    Probe probe(Env({}));
    ASSERT_EQ(probe.Line(), "ready");
    probe.CloseInput();
    // Lets the probe notice the end of input before the first measurement.
    std::this_thread::sleep_for(100ms);
    long before = probe.CpuTicks();
    std::this_thread::sleep_for(500ms);
    // At the usual 100 ticks a second, a spinning program would use about 50 in this half second.
    EXPECT_LT(probe.CpuTicks() - before, 10) << "no spinning on a closed standard input";
    int status = 0;
    // A result of 0 means the child has not ended, so nothing is reaped and the later Wait can
    // still collect it.
    EXPECT_EQ(waitpid(probe.pid(), &status, WNOHANG), 0) << "still running";
    kill(probe.pid(), SIGTERM);
    EXPECT_EQ(probe.Wait(), 7);
}

TEST(ProcessEntry, TheSnapshotIsTheScreenAsAPng) {
    TempDir dir;
    Probe probe(Env({"SKELVORIN_SNAPSHOT=" + (dir / "shot.png"), "PROBE_FRAMEBUFFER=" + (dir / "screen.raw")}));
    ASSERT_EQ(probe.Line(), "ready");

    kill(probe.pid(), SIGUSR1);
    bool written = false;
    for (int i = 0; i < 1000 && !written; ++i) {
        // Only the file's existence is tested here; its content is read after the probe has
        // exited.
        written = access((dir / "shot.png").c_str(), F_OK) == 0;
        if (!written) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(written) << "SIGUSR1 writes the snapshot";

    probe.Type("close\n");
    EXPECT_EQ(probe.Wait(), 7);
    int width = 0, height = 0;
    std::vector<std::uint32_t> png;
    ASSERT_TRUE(skv::testing::ReadPng((dir / "shot.png").c_str(), width, height, png));
    EXPECT_EQ(width, 240);
    EXPECT_EQ(height, 320);
    std::ifstream raw(dir / "screen.raw", std::ios::binary);
    std::vector<std::uint32_t> screen(240 * 320);
    raw.read(reinterpret_cast<char*>(screen.data()), static_cast<std::streamsize>(screen.size() * sizeof screen[0]));
    ASSERT_TRUE(raw) << "the probe wrote its screen";
    // The index is row times width plus column: 300 * 240 + 120 is row 300, column 120.
    EXPECT_EQ(screen[300 * 240 + 120], 0x006000u) << "the probe painted its window";
    EXPECT_NE(screen[5 * 240 + 120], 0x006000u) << "and the navigation bar is above it";
    EXPECT_TRUE(png == screen) << "the snapshot's pixels are the framebuffer's";
}

TEST(ProcessEntry, AnUnavailableDisplayIsToldAndNoneIsUsed) {
    Probe probe(Env({"SKELVORIN_DISPLAY=terminal"}));
    ASSERT_EQ(probe.Line(), "ready");
    probe.Type("x\nclose\n");
    EXPECT_EQ(probe.LinesToEnd(), (std::vector<std::string>{"keydown 58", "char 78", "keyup 58", "close", "exit"}));
    EXPECT_EQ(probe.Wait(), 7);
    std::string errors = probe.Errors();
    EXPECT_NE(errors.find("terminal"), std::string::npos) << errors;
    // A single line end means the fallback is reported once.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

// ---- Hostile local input

// Lines of standard error, in order.
std::vector<std::string> ErrorLines(const std::string& all) {
    std::vector<std::string> lines;
    std::istringstream in(all);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

long HighWaterKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // The value is the peak resident memory in kB; stol skips the leading blanks and stops at the
    // unit. A missing line gives -1.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

TEST(HostileInput, ALinkAsTheTraceIsRefusedInOneLine) {
    TempDir dir;
    std::ofstream(dir / "protected") << "kept\n";
    ASSERT_EQ(symlink((dir / "protected").c_str(), (dir / "trace").c_str()), 0);
    Probe probe(Env({"SKELVORIN_TRACE=" + (dir / "trace")}));
    ASSERT_EQ(probe.Line(), "ready");
    probe.Type("close\n");
    EXPECT_EQ(probe.Wait(), 7);
    auto errors = ErrorLines(probe.Errors());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(dir / "trace"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("symbolic link"), std::string::npos) << errors[0];
    // The unchanged text shows the link's target was neither truncated nor appended to.
    std::ifstream in(dir / "protected");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "kept\n");
}

TEST(HostileInput, InputLinesAreBoundedAndEchoedHarmlessly) {
    const std::string limit(4096, 'y');
    Probe probe(Env({}));
    ASSERT_EQ(probe.Line(), "ready");
    // 4096 bytes is the longest line accepted, so limit is echoed whole and one more y gets it
    // discarded. In the second line each escape and bell byte comes back as a question mark. The
    // final x shows that input still works.
    probe.Type(std::string(5000, 'z') + "\n" + "\x1b]0;owned\x07\x1b[31mred\n" + limit + "\n" + limit + "y\nx\nclose\n");
    EXPECT_EQ(probe.LinesToEnd(), (std::vector<std::string>{"keydown 58", "char 78", "keyup 58", "close", "exit"}));
    EXPECT_EQ(probe.Wait(), 7);
    EXPECT_EQ(ErrorLines(probe.Errors()),
              (std::vector<std::string>{
                  "skelvorin: an input line longer than 4096 bytes was discarded",
                  "skelvorin: unknown input \"?]0;owned??[31mred\"",
                  "skelvorin: unknown input \"" + limit + "\"",
                  "skelvorin: an input line longer than 4096 bytes was discarded",
              }));
}

// 32 MB without a line end: held nowhere and looked at once, so the keys after it still come.
TEST(HostileInput, AHugeLineCostsNoMemoryAndIsReadOnce) {
    Probe probe(Env({}));
    ASSERT_EQ(probe.Line(), "ready");
    // The peak never falls, so the difference from a later reading is what the long line added.
    const long before = HighWaterKb(probe.pid());
    const std::string block(1 << 20, 'a');
    for (int i = 0; i < 32; ++i) probe.Type(block);
    probe.Type("\nx\n");
    // This answer proves that the whole long line has been consumed before memory and time are
    // measured.
    EXPECT_EQ(probe.Line(), "keydown 58");
    const long after = HighWaterKb(probe.pid());
    const long ticks = probe.CpuTicks();
    probe.Type("close\n");
    probe.LinesToEnd();
    EXPECT_EQ(probe.Wait(), 7);
    // Rejects the -1 of a failed reading, which would make the difference below meaningless.
    ASSERT_GT(before, 0);
    EXPECT_LT(after - before, 4 * 1024) << "kB more at the peak";
    // Read once, this is a fraction of a second even under a sanitizer; rescanning took minutes.
    EXPECT_LT(ticks, 30 * sysconf(_SC_CLK_TCK));
    EXPECT_EQ(ErrorLines(probe.Errors()).size(), 1u);
}

}  // namespace
