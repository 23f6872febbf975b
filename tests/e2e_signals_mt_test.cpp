// Every signal whose default would end the monitor, sent as a service manager, a watchdog or an
// operator sends it, to a monitor run as an ordinary user on a line whose other end stays open
// (as ldattach, socat or ser2net hold a line): the kernel keeps the exclusive mode on such a
// line after the monitor's descriptor is gone, so the next ordinary start finds it in use unless
// the monitor cleared it on its way out, whichever way that was.
#include <csignal>
#include <filesystem>

#include "harness/monitor.h"
#include "pseudo_terminal.h"
#include "virtual_screen.h"

using namespace e2e;

namespace {

// Whether `uid` (the test's own user for -1) can open the line now, as the next start would.
bool OpensAs(int uid, const std::string& path) {
    return RunToEnd(AsUser(uid, {"/bin/sh", "-c", "exec 3<>\"$0\"", path}), {"PATH=/usr/bin:/bin"}).code == 0;
}

// The sockets the monitor's instances left in its runtime directory.
std::vector<std::string> SocketsLeft(const std::string& runtimeDir) {
    std::vector<std::string> left;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(runtimeDir, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->is_socket()) left.push_back(it->path().string());
    return left;
}

enum class Way { Ends, Dies, Ignored };

struct Case {
    int signal;
    Way way;
};

// The signals whose default ends a process: SIGKILL and SIGSTOP aside, which no program can take.
const Case kCases[] = {
    {SIGHUP, Way::Ends},     {SIGINT, Way::Ends},     {SIGQUIT, Way::Ends},   {SIGTERM, Way::Ends},
    {SIGUSR2, Way::Ends},    {SIGALRM, Way::Ends},    {SIGVTALRM, Way::Ends}, {SIGPROF, Way::Ends},
    {SIGIO, Way::Ends},      {SIGPWR, Way::Ends},     {SIGSTKFLT, Way::Ends}, {SIGXCPU, Way::Ends},
    {SIGRTMIN, Way::Ends},   {SIGRTMAX, Way::Ends},
    {SIGSEGV, Way::Dies},    {SIGBUS, Way::Dies},     {SIGABRT, Way::Dies},   {SIGFPE, Way::Dies},
    {SIGILL, Way::Dies},     {SIGTRAP, Way::Dies},    {SIGSYS, Way::Dies},
    {SIGPIPE, Way::Ignored}, {SIGXFSZ, Way::Ignored},
};

std::string Named(int signal) {
    if (signal == SIGRTMIN) return "SIGRTMIN+0";
    if (signal == SIGRTMAX) return "SIGRTMIN+" + std::to_string(SIGRTMAX - SIGRTMIN);
    return std::string("SIG") + sigabbrev_np(signal);
}

class Signals : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rx.ok()) << "no pseudo-terminal";
        if (user >= 0) {
            ASSERT_EQ(chown(rx.path().c_str(), static_cast<uid_t>(user), static_cast<gid_t>(-1)), 0);
        }
        ASSERT_TRUE(OpensAs(user, rx.path()));
    }
    Receiver rx;
    const int user = OrdinaryUser();
};

}  // namespace

TEST_F(Signals, EachThatWouldEndTheMonitorEndsItTheOrdinaryWayOrWithItselfAndLeavesTheLineFree) {
    for (const Case& c : kCases) {
        const std::string name = Named(c.signal);
        SCOPED_TRACE(name);
        Options options{rx.path(), {}, {}};
        options.uid = user;
        options.snapshot = false;
        Program program(options);
        ASSERT_TRUE(WaitShown(program)) << program.Stderr() << program.TraceText();
        program.Signal(c.signal);
        switch (c.way) {
        case Way::Ends:
            ASSERT_EQ(program.WaitExit(), 0) << program.Stderr();
            EXPECT_EQ(program.screen().portCloses, 1);
            EXPECT_NE(program.Stderr().find("skelvorin: ending: " + name + " (exit status 0)"), std::string::npos)
                << program.Stderr();
            break;
        case Way::Dies:
            // Of the signal itself, as it would have without the monitor's handler: its core, where
            // the system keeps cores, is what it was.
            ASSERT_EQ(program.WaitExit(), 128 + c.signal) << program.Stderr();
            break;
        case Way::Ignored:
            ASSERT_TRUE(rx.Send(Primary({2027, 3, 4, 5, 6, 7, true})));
            ASSERT_TRUE(program.WaitFor([](const Screen& s) { return s.Shown(SECONDS) == "07"; })) << program.Stderr();
            program.Input("ctrl+q");
            ASSERT_EQ(program.WaitExit(), 0) << program.Stderr();
            break;
        }
        EXPECT_TRUE(OpensAs(user, rx.path())) << "the line is left in exclusive mode";
        EXPECT_EQ(SocketsLeft(program.runtimeDir()), std::vector<std::string>{});
        if (c.way != Way::Dies) ExpectNoSanitizerReport(program);
    }
}

// The window display loads libraries of its own (SDL2, X11): a fault there is the same fault.
TEST_F(Signals, AFaultOnTheWindowDisplayGivesTheLineBackToo) {
    ASSERT_EQ(std::system("command -v Xvfb >/dev/null"), 0) << "Xvfb is missing: scripts/deps installs it";
    VirtualScreen x(640, 480);
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    for (int signal : {SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(Named(signal));
        Options options{rx.path(), {}, {"DISPLAY=" + x.display()}, "window"};
        options.uid = user;
        options.snapshot = false;
        Program program(options);
        ASSERT_TRUE(WaitShown(program)) << program.Stderr() << program.TraceText();
        program.Signal(signal);
        ASSERT_EQ(program.WaitExit(), 128 + signal) << program.Stderr();
        EXPECT_TRUE(OpensAs(user, rx.path())) << "the line is left in exclusive mode";
    }
}
