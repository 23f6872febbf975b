// The terminal display in a real terminal: the program runs in a tmux pane on a private server,
// what the pane shows is read back with capture-pane, and keys and hang-ups come through tmux.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "harness/e2e.h"

using namespace e2e;

namespace {

// Runs `command` through the shell; its standard output.
std::string Output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    return out;
}

class Pane {
public:
    Pane(const std::string& port, int cols, int rows, const char* display = "terminal") {
        dir_ = MakeTempDir();
        trace_ = dir_ + "/trace.jsonl";
        // A tmux of the test's own, even when the suite itself runs inside one.
        tmux_ = "env -u TMUX LC_ALL=C.UTF-8 tmux -f /dev/null -S '" + dir_ + "/tmux.sock' ";
        // The program's environment is spelled out, so that the test's own settings and
        // graphical display do not leak in.
        std::string command = tmux_ + "new-session -d -s monitor -x " + std::to_string(cols) + " -y " +
                              std::to_string(rows) + " /usr/bin/env -u DISPLAY -u WAYLAND_DISPLAY" +
                              " SKELVORIN_DISPLAY=" + display + " SKELVORIN_CLOCK=virtual SKELVORIN_COM1='" + port +
                              "' SKELVORIN_TRACE='" + trace_ + "' XDG_RUNTIME_DIR='" + dir_ +
                              "' TERM=xterm-256color LC_ALL=C.UTF-8 '" SKV_EXECUTABLE "'";
        started_ = std::system(command.c_str()) == 0;
    }
    ~Pane() {
        Tmux("kill-server");
        if (!dir_.empty() && std::getenv("SKV_E2E_KEEP") == nullptr) (void)!std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    bool started() const { return started_; }

    int Tmux(const std::string& args) { return std::system((tmux_ + args + " 2>/dev/null").c_str()); }
    std::string Capture() { return Output(tmux_ + "capture-pane -p -t monitor 2>/dev/null"); }
    // The program's process (env replaces itself with it).
    pid_t Pid() { return static_cast<pid_t>(std::atoi(Output(tmux_ + "display -p -t monitor '#{pane_pid}' 2>/dev/null").c_str())); }

    // Waits until the pane shows all of `texts`; false when it does not in time.
    bool WaitShows(const std::vector<std::string>& texts) {
        auto deadline = Clock::now() + kPatience;
        for (;;) {
            std::string shown = Capture();
            bool all = true;
            for (const auto& t : texts) all = all && shown.find(t) != std::string::npos;
            if (all) return true;
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    std::vector<Event> Events() const {
        std::vector<Event> events;
        std::ifstream in(trace_);
        for (std::string line; std::getline(in, line);)
            if (auto e = ParseEvent(line)) events.push_back(*e);
        return events;
    }
    // Waits for the program's clean end: the port closed, then the exit event. Its exit code,
    // or -1 when it did not end so.
    long long WaitCleanEnd() {
        auto deadline = Clock::now() + kPatience;
        for (;;) {
            bool closed = false;
            for (const Event& e : Events()) {
                if (e.Is("port") && e.Str("op") == "close") closed = true;
                if (e.Is("exit")) return closed ? e.Num("code") : -1;
            }
            if (Clock::now() > deadline) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    std::string TraceText() const {
        std::ifstream in(trace_);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    std::string dir_, trace_, tmux_;
    bool started_ = false;
};

class TerminalPane : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(std::system("command -v tmux >/dev/null"), 0) << "tmux is missing: scripts/deps installs it";
        ASSERT_TRUE(rx.ok()) << "no pseudo-terminal";
    }
    std::unique_ptr<Pane> Start(int cols, int rows, const char* display = "terminal") {
        auto pane = std::make_unique<Pane>(rx.path(), cols, rows, display);
        EXPECT_TRUE(pane->started());
        return pane;
    }
    bool FeedPanel() {
        return rx.Send(Primary({2025, 3, 4, 23, 58, 7, true}) +
                       Supplemental({.mode = 3, .holdover = 604800, .pps = -99999.99f, .dac = 1.5f}));
    }
    Receiver rx;
};

}  // namespace

TEST_F(TerminalPane, At80By24EveryTextShowsWithABigClock) {
    auto pane = Start(80, 24);
    ASSERT_TRUE(pane->WaitShows({"No contact", "Minor:"})) << pane->Capture();
    ASSERT_TRUE(FeedPanel());
    ASSERT_TRUE(pane->WaitShows({"04 Mar 2025 UTC", "Manual Holdover (604800 s)", "-99999.99 ns", "+1.5000 v"}))
        << pane->Capture();
    std::string shown = pane->Capture();
    std::vector<std::string> rows;
    for (std::size_t at = 0, end; (end = shown.find('\n', at)) != std::string::npos; at = end + 1)
        rows.push_back(shown.substr(at, end - at));
    ASSERT_GE(rows.size(), 5u) << shown;
    EXPECT_NE(rows[0].find("Skelvorin"), std::string::npos) << shown;
    // The clock: three rows of blocks, its digits drawn rather than written.
    for (int r = 1; r <= 3; ++r) {
        EXPECT_TRUE(rows[r].find("\u2588") != std::string::npos || rows[r].find("\u2580") != std::string::npos) << shown;
        EXPECT_EQ(rows[r].find_first_of("0123456789"), std::string::npos) << shown;
    }
    // The texts in the panel's order, nothing in between but space.
    std::size_t at = 0;
    for (const char* t : {"04 Mar 2025 UTC", "Manual Holdover (604800 s)", "PPS:", "-99999.99 ns", "10Mhz:", "DAC:",
                          "+1.5000 v", "Temp:", "Crit:", "0000", "Minor:"}) {
        std::size_t found = shown.find(t, at);
        EXPECT_NE(found, std::string::npos) << t << " after " << at << "\n" << shown;
        if (found != std::string::npos) at = found;
    }
    for (std::size_t r = 4; r < rows.size(); ++r)
        EXPECT_EQ(rows[r].find_first_of("\u2580\u2584\u2588"), std::string::npos) << "a stray block in row " << r << "\n" << shown;

    pane->Tmux("send-keys -t monitor C-c");
    EXPECT_EQ(pane->WaitCleanEnd(), 0) << "Ctrl+C ends the program as SIGINT does\n" << pane->TraceText();
}

TEST_F(TerminalPane, TooSmallATerminalSaysWhatItNeedsUntilItGrows) {
    auto pane = Start(30, 10);
    ASSERT_TRUE(pane->WaitShows({"Terminal too small", "30 x 10", "needed: 30 x 12"})) << pane->Capture();
    pane->Tmux("resize-window -t monitor -x 40 -y 15");
    EXPECT_TRUE(pane->WaitShows({"Skelvorin", "No contact", "Minor:"})) << pane->Capture();
    EXPECT_EQ(pane->Capture().find("too small"), std::string::npos) << pane->Capture();
}

TEST_F(TerminalPane, AHangUpEndsTheProgramCleanly) {
    auto pane = Start(80, 24);
    ASSERT_TRUE(pane->WaitShows({"No contact"})) << pane->Capture();
    // The terminal goes away under the program: the pane's side of it hangs up.
    pane->Tmux("kill-server");
    EXPECT_EQ(pane->WaitCleanEnd(), 0) << pane->TraceText();
}

TEST_F(TerminalPane, TheWindowDisplayWithoutAGraphicalDisplayFallsBackToTheTerminal) {
    auto pane = Start(80, 24, "window");
    EXPECT_TRUE(pane->WaitShows({"Skelvorin", "No contact", "Minor:"})) << pane->Capture();
    pane->Tmux("send-keys -t monitor C-q");
    EXPECT_EQ(pane->WaitCleanEnd(), 0) << pane->TraceText();
}

// The terminal display takes the faults first to give the terminal back; the line is given back
// too. Whoever runs the monitor, an ordinary user's next start must find the line free.
TEST_F(TerminalPane, AFaultGivesTheLineBackToo) {
    const int user = OrdinaryUser();
    if (user >= 0) {
        ASSERT_EQ(chown(rx.path().c_str(), static_cast<uid_t>(user), static_cast<gid_t>(-1)), 0);
    }
    auto pane = Start(80, 24);
    ASSERT_TRUE(pane->WaitShows({"No contact"})) << pane->Capture();
    const pid_t pid = pane->Pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGSEGV), 0);
    const auto deadline = Clock::now() + kPatience;
    while (kill(pid, 0) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(kill(pid, 0), 0) << "still running";
    const std::string path = rx.path();
    EXPECT_EQ(RunToEnd(AsUser(user, {"/bin/sh", "-c", "exec 3<>\"$0\"", path}), {"PATH=/usr/bin:/bin"}).code, 0)
        << "the line is left in exclusive mode";
}
