// The desktop window on a virtual X server of its own: the zoom cut to the screen, the memory it
// takes; and without any graphical display, the one line that says so and a display that works.
#include <gtest/gtest.h>
#include <spawn.h>

#include <fstream>
#include <string>

#include "harness/monitor.h"

using namespace e2e;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A virtual X server on a display number it picks itself, reachable only through its socket.
class VirtualScreen {
public:
    VirtualScreen(int width, int height) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        const char* argv[] = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", screen.c_str(), nullptr};
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        // The server writes its display number once it accepts connections.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c;
        while (pid_ > 0 && poll(&p, 1, static_cast<int>(kPatience.count() * 1000)) == 1 && read(fds[0], &c, 1) == 1 &&
               c != '\n')
            number += c;
        close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~VirtualScreen() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status;
            waitpid(pid_, &status, 0);
        }
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

long long PeakResidentKilobytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
    return -1;
}

class DesktopProgram : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rx.ok()) << "no pseudo-terminal"; }
    Receiver rx;
};

}  // namespace

TEST_F(DesktopProgram, UnderAVirtualXServerTheZoomFitsAndTheMemoryStaysSmall) {
    ASSERT_EQ(std::system("command -v Xvfb >/dev/null"), 0) << "Xvfb is missing: scripts/deps installs it";
    VirtualScreen x(1024, 768);
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    Program program(Options{rx.path(), {}, {"DISPLAY=" + x.display(), "SKELVORIN_SCALE=4"}, "window"});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(WaitShown(program)) << program.Stderr() << program.TraceText();
    ASSERT_TRUE(rx.Send(Primary({2025, 3, 4, 23, 58, 7, true}) + Supplemental({.mode = 3, .holdover = 604800})));
    ASSERT_TRUE(program.WaitFor([](const Screen& s) { return s.Shown(MODE) == " Manual Holdover (604800 s)"; }));

    EXPECT_NE(program.Stderr().find("a zoom of 4 does not fit the 1024 x 768 screen; using 2\n"), std::string::npos)
        << program.Stderr();
    long long peak = PeakResidentKilobytes(program.pid());
    std::printf("peak resident memory of the window display: %lld kB\n", peak);
    ASSERT_GT(peak, 0);
    if (!kSanitized) {
        EXPECT_LT(peak, 40 * 1024) << "the window display needs no graphics stack";
    }

    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitExit(), 0);
    ExpectNoSanitizerReport(program);
}

TEST_F(DesktopProgram, WithoutAGraphicalDisplayItSaysSoOnceAndRunsHeadless) {
    // The harness gives the program no DISPLAY and no WAYLAND_DISPLAY; its standard output is a file.
    Program program(Options{rx.path(), {}, {}, "window"});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(WaitShown(program)) << program.Stderr() << program.TraceText();
    program.Input("ctrl+q");
    EXPECT_EQ(program.WaitExit(), 0) << "input on standard input still reaches it";
    EXPECT_EQ(OtherLines(program.Stderr()),
              std::vector<std::string>{
                  "skelvorin: no graphical display (neither DISPLAY nor WAYLAND_DISPLAY is set); using the none display"});
}
