// The program's ways in and out: every way of ending, a second start, a missing port.
#include <dirent.h>
#include <sys/ptrace.h>
#include <sys/wait.h>

#include <csignal>

#include "harness/monitor.h"
#include "pseudo_terminal.h"
#include "waits_in_poll.h"

using namespace e2e;

namespace {

// The serial reader, stopped in its wait on the line (ptrace stops that thread alone, and it
// holds no lock there). The port it is reading stays open in it until the process is gone, so
// the line is left free only if the way out releases it itself: whether the reader would have
// closed the port first or not is no longer a race.
class HeldReader {
public:
    explicit HeldReader(pid_t pid) {
        const auto until = Clock::now() + kPatience;
        while (tid_ < 0 && Clock::now() < until) {
            std::string dir = "/proc/" + std::to_string(pid) + "/task";
            std::vector<pid_t> tids;
            if (DIR* d = opendir(dir.c_str())) {
                while (dirent* e = readdir(d))
                    if (e->d_name[0] != '.') tids.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
                closedir(d);
            }
            for (pid_t tid : tids) {
                if (!WaitsOnALine(pid, tid) || ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) continue;
                int status = 0;
                if (ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) == 0 && waitpid(tid, &status, __WALL) == tid &&
                    WaitsOnALine(pid, tid)) {
                    tid_ = tid;
                    break;
                }
                ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
            }
            if (tid_ < 0) usleep(10'000);
        }
    }
    ~HeldReader() {
        if (tid_ >= 0 && !ended_) ptrace(PTRACE_DETACH, tid_, nullptr, nullptr);
    }
    HeldReader(const HeldReader&) = delete;
    HeldReader& operator=(const HeldReader&) = delete;

    bool held() const { return tid_ >= 0; }
    // Once the process is on its way out: the stopped thread ends with it, and is reaped here,
    // its tracer, or the process's own end could never be waited for.
    bool AwaitEnd() {
        const auto until = Clock::now() + kPatience;
        while (!ended_ && Clock::now() < until) {
            int status = 0;
            pid_t got = waitpid(tid_, &status, __WALL | WNOHANG);
            if (got == tid_ && (WIFEXITED(status) || WIFSIGNALED(status))) ended_ = true;
            else if (got < 0) ended_ = errno == ECHILD;
            else usleep(10'000);
        }
        return ended_;
    }

private:
    pid_t tid_ = -1;
    bool ended_ = false;
};

// Whether `uid` (the test's own user for -1) can open the line now, as the next start would.
bool OpensAs(int uid, const std::string& path) {
    return RunToEnd(AsUser(uid, {"/bin/sh", "-c", "exec 3<>\"$0\"", path}), {"PATH=/usr/bin:/bin"}).code == 0;
}

}  // namespace

// Starts in a row on one line whose other end stays open, as ldattach, socat or ser2net hold a
// line: the kernel keeps the exclusive mode on it after the program's descriptor is gone, and an
// ordinary user's next start finds it in use unless the program cleared it on its way out.
TEST(MonitorLifecycle, EveryWayOutEndsWithZeroClosesThePortOnceAndLeavesTheLineFree) {
    struct Way {
        const char* name;
        std::function<void(Program&)> act;  // none: the port cannot be had
    };
    const Way ways[] = {
        {"ctrl+q", [](Program& p) { p.Input("ctrl+q"); }},
        {"the shell's close (a closed window)", [](Program& p) { p.Input("close"); }},
        {"hiding the window", [](Program& p) { p.Input("hide"); }},
        {"SIGTERM", [](Program& p) { p.Signal(SIGTERM); }},
        {"SIGINT", [](Program& p) { p.Signal(SIGINT); }},
        {"SIGHUP", [](Program& p) { p.Signal(SIGHUP); }},
        {"a port failure", {}},
    };
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    const int user = OrdinaryUser();
    if (user >= 0) {
        ASSERT_EQ(chown(rx.path().c_str(), static_cast<uid_t>(user), static_cast<gid_t>(-1)), 0);
    }
    ASSERT_TRUE(OpensAs(user, rx.path()));
    for (int start = 1; start <= 2 * static_cast<int>(std::size(ways)); ++start) {
        const Way& way = ways[(start - 1) % std::size(ways)];
        SCOPED_TRACE("start " + std::to_string(start) + ", ended by " + way.name);
        Options options{rx.path(), {}, {}};
        options.uid = user;
        // No picture to write at the end: the process ends at once, as a service's does.
        options.snapshot = false;
        if (!way.act) {
            // Another program holds the line's lock for this one start.
            HeldElsewhere holder(rx.path());
            ASSERT_TRUE(holder.held());
            Program program(options);
            EXPECT_EQ(program.WaitExit(), 1) << program.Stderr();
            EXPECT_EQ(program.screen().exitCode, 1);
            EXPECT_EQ(program.screen().portOpens, 0);
            ExpectNoSanitizerReport(program);
        } else {
            Program program(options);
            ASSERT_TRUE(WaitShown(program)) << program.Stderr() << program.TraceText();
            HeldReader reader(program.pid());
            ASSERT_TRUE(reader.held()) << "no thread waits on the line";
            way.act(program);
            EXPECT_TRUE(reader.AwaitEnd()) << "the process did not end";
            std::optional<int> code = program.WaitExit();
            ASSERT_TRUE(code.has_value()) << "still running";
            EXPECT_EQ(*code, 0);
            EXPECT_EQ(program.screen().exitCode, 0);
            EXPECT_EQ(program.screen().portOpens, 1);
            EXPECT_EQ(program.screen().portCloses, 1);
            // The main window goes away through its own destruction, not by the process dying.
            EXPECT_TRUE(program.WaitForEvent([&](const Event& e) {
                return e.Is("window") && e.Str("op") == "destroy" && e.Num("hwnd") == program.screen().mainWindow;
            }));
            ExpectNoSanitizerReport(program);
        }
        ASSERT_TRUE(OpensAs(user, rx.path())) << "the line is left in exclusive mode";
    }
}

TEST(MonitorLifecycle, SecondStartBringsTheFirstForwardAndEnds) {
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    // Both asked for the endpoint: the second must bind nothing.
    const std::vector<std::string> metrics = {"SKELVORIN_METRICS=127.0.0.1:0"};
    Program first({rx.path(), {}, metrics});
    ASSERT_TRUE(WaitShown(first)) << first.Stderr();
    EXPECT_EQ(CountEvents(first, "metrics"), 1) << first.TraceText();

    const std::size_t before = first.events().size();
    Program second({rx.path(), first.runtimeDir(), metrics});
    std::optional<int> code = second.WaitExit();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(CountEvents(second, "window", "create"), 0) << second.TraceText();
    EXPECT_EQ(CountEvents(second, "port"), 0);
    EXPECT_EQ(CountEvents(second, "msgbox"), 0);
    EXPECT_EQ(CountEvents(second, "metrics"), 0) << second.TraceText();
    // One line tells whoever started it why nothing more came.
    EXPECT_EQ(second.Stderr(), "skelvorin: a monitor already runs for " + rx.path() + " (process " +
                                   std::to_string(first.pid()) + "): brought it to the front\n");
    // The first was already in front: it is brought forward all the same, and says so.
    const long long main = first.events().front().Num("hwnd");
    EXPECT_EQ(first.screen().mainWindow, main);
    EXPECT_TRUE(first.WaitFor([&](const Screen&) {
        for (std::size_t i = before; i < first.events().size(); ++i) {
            const Event& e = first.events()[i];
            if (e.Is("window") && e.Str("op") == "foreground" && e.Num("hwnd") == main) return true;
        }
        return false;
    })) << first.TraceText();

    // The first runs on, untouched by the second.
    first.Input("ctrl+q");
    EXPECT_EQ(first.WaitExit(), 0);
    EXPECT_EQ(first.screen().portCloses, 1);
    ExpectNoSanitizerReport(first);
    ExpectNoSanitizerReport(second);
}

TEST(MonitorLifecycle, InstancesWithTheirOwnRuntimeDirectoriesDoNotMeet) {
    Receiver rxA, rxB;
    ASSERT_TRUE(rxA.ok() && rxB.ok());
    Program a({rxA.path(), {}, {}});
    Program b({rxB.path(), {}, {}});
    EXPECT_TRUE(WaitShown(a)) << a.Stderr();
    EXPECT_TRUE(WaitShown(b)) << b.Stderr();
    a.Input("ctrl+q");
    b.Input("ctrl+q");
    EXPECT_EQ(a.WaitExit(), 0);
    EXPECT_EQ(b.WaitExit(), 0);
}

TEST(MonitorLifecycle, MissingPortShowsItsBoxAndEndsWithoutShowingTheWindow) {
    Program program({"/nonexistent/skelvorin-no-such-port", {}, {}});
    std::optional<int> code = program.WaitExit();
    ASSERT_TRUE(code.has_value()) << "still running";
    EXPECT_EQ(*code, 1) << "a failure, as a service manager or a script sees it";
    EXPECT_EQ(CountEvents(program, "msgbox"), 1) << program.TraceText();
    const Screen& s = program.screen();
    ASSERT_NE(s.mainWindow, 0) << "the window exists before the port is opened";
    // The message loop never ran: no label ever painted.
    for (const Event& e : program.events()) {
        if (e.Is("paint")) {
            EXPECT_EQ(s.idOf.count(e.Num("hwnd")), 0u) << "label " << e.Num("id") << " painted";
        }
        if (e.Is("msgbox")) {
            EXPECT_FALSE(e.Str("text").empty());
        }
    }
    EXPECT_TRUE(program.WaitForEvent([&](const Event& e) {
        return e.Is("window") && e.Str("op") == "destroy" && e.Num("hwnd") == s.mainWindow;
    }));
    EXPECT_EQ(CountEvents(program, "port", "close"), 0);
    EXPECT_FALSE(program.Stderr().empty());
    ExpectNoSanitizerReport(program);
}
