// The process's privileges: none from its program file, and of those the service grants only
// what the settings need.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/capability.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/privileges.h"
#include "harness/monitor.h"
#include "shm_unit.h"

namespace {

using skv::privileges::NeededFor;
using skv::settings::Settings;

TEST(Privileges, EachSettingKeepsOnlyWhatItNeeds) {
    struct Case {
        const char* what;
        bool virtualClock;
        int unit;
        bool malformedFeed;
        bool sysTime, ipcOwner;
    } cases[] = {
        {"the host's clock, no feed", false, -1, false, true, false},
        {"the virtual clock", true, -1, false, false, false},
        {"the feed", false, 0, false, false, true},
        {"the feed and the virtual clock", true, 7, false, false, true},
        {"a malformed feed setting", false, -1, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings s;
        s.virtualClock = c.virtualClock;
        s.refclockUnit = c.unit;
        s.refclockMalformed = c.malformedFeed;
        EXPECT_EQ(NeededFor(s).sysTime, c.sysTime);
        EXPECT_EQ(NeededFor(s).ipcOwner, c.ipcOwner);
    }
}

// The capability masks of a running process, from /proc/PID/status.
struct Masks {
    unsigned long long eff = 0, prm = 0, inh = 0, amb = 0;
    bool read = false;
};
Masks MasksOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    Masks m;
    for (std::string line; std::getline(in, line);) {
        auto value = [&] { return std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 16); };
        if (line.rfind("CapEff:", 0) == 0) m.eff = value(), m.read = true;
        if (line.rfind("CapPrm:", 0) == 0) m.prm = value();
        if (line.rfind("CapInh:", 0) == 0) m.inh = value();
        if (line.rfind("CapAmb:", 0) == 0) m.amb = value();
    }
    return m;
}
constexpr unsigned long long kIpcOwner = 1ull << CAP_IPC_OWNER;

// What the service does: an ordinary user with CAP_IPC_OWNER ambient (setpriv stands in for
// systemd), and root, which holds every capability. The suite runs without CAP_SYS_TIME in
// the bounding set, so that one's drop is the decision above; CAP_IPC_OWNER shows the drop.
TEST(Privileges, ARunningMonitorHoldsOnlyWhatItsSettingsNeed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to start the monitor with capabilities";
    struct Case {
        const char* what;
        bool asService;
        bool feed;
        bool keeps;
    } cases[] = {
        {"service user, no feed", true, false, false},
        {"service user, the feed", true, true, true},
        {"root, no feed", false, false, false},
        {"root, the feed", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::Receiver line;
        ASSERT_TRUE(line.ok());
        ::chmod(line.path().c_str(), 0666);
        std::vector<std::string> env;
        if (c.feed) env.push_back("SKELVORIN_REFCLOCK=shm:" + std::to_string(FreeShmUnit()));
        std::vector<std::string> runAs;
        if (c.asService)
            runAs = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=+ipc_owner",
                     "--ambient-caps=+ipc_owner"};
        e2e::Program program({line.path(), {}, env, "none", runAs});
        // Shown once the port is open and the loop runs: the drop is long done by then.
        ASSERT_TRUE(e2e::WaitShown(program)) << program.Stderr();
        Masks m = MasksOf(program.pid());
        program.Input("ctrl+q");
        EXPECT_EQ(program.WaitExit(), 0);
        ASSERT_TRUE(m.read);
        EXPECT_EQ((m.eff & kIpcOwner) != 0, c.keeps) << std::hex << m.eff;
        EXPECT_EQ((m.prm & kIpcOwner) != 0, c.keeps) << std::hex << m.prm;
        EXPECT_EQ((m.inh & kIpcOwner) != 0, c.keeps && c.asService) << std::hex << m.inh;
        EXPECT_EQ((m.amb & kIpcOwner) != 0, c.keeps && c.asService) << std::hex << m.amb;
        EXPECT_EQ((m.eff | m.prm | m.inh | m.amb) & (1ull << CAP_SYS_TIME), 0u);
    }
}

// A copy of the program given a file capability by hand, run by an ordinary user with no port:
// it refuses at once, naming the capability, having opened nothing.
TEST(Privileges, ACopyWithAFileCapabilityRefusesBeforeOpeningAnything) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give a file a capability";
    std::string dir = e2e::MakeTempDir();
    ASSERT_FALSE(dir.empty());
    ::chmod(dir.c_str(), 0755);
    const std::string copy = dir + "/skelvorin", watched = dir + "/home";
    ASSERT_EQ(std::system(("cp '" SKV_EXECUTABLE "' '" + copy + "'").c_str()), 0);
    ::chmod(copy.c_str(), 0755);
    // In the bounding set, or the kernel refuses the exec itself.
    cap_t caps = cap_from_text("cap_sys_nice=ep");
    ASSERT_NE(caps, nullptr);
    ASSERT_EQ(cap_set_file(copy.c_str(), caps), 0) << std::strerror(errno);
    cap_free(caps);
    // Everything it might open lies in a directory anyone may write, watched for opens.
    ::mkdir(watched.c_str(), 0777);
    ::chmod(watched.c_str(), 0777);
    for (const char* name : {"/port", "/fonts.conf"}) {
        int fd = ::open((watched + name).c_str(), O_CREAT | O_WRONLY, 0666);
        ::close(fd);
        ::chmod((watched + name).c_str(), 0666);
    }
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, watched.c_str(), IN_OPEN | IN_CREATE), 0);

    std::vector<std::string> env = {"SKELVORIN_COM1=" + watched + "/port", "SKELVORIN_TRACE=" + watched + "/trace",
                                    "SKELVORIN_DISPLAY=none", "XDG_RUNTIME_DIR=" + watched,
                                    "FONTCONFIG_FILE=" + watched + "/fonts.conf", "SKELVORIN_METRICS=127.0.0.1:0"};
    for (const char* args : {"", "--version"}) {
        SCOPED_TRACE(*args ? args : "a monitor");
        std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", copy};
        if (*args) argv.push_back(args);
        e2e::Ended ended = e2e::RunToEnd(argv, env);
        EXPECT_EQ(ended.code, 4) << ended.err;
        EXPECT_EQ(ended.out, "");
        EXPECT_NE(ended.err.find("skelvorin: refusing to run with privileges from its program file (the file capability "
                                 "cap_sys_nice=ep)"),
                  std::string::npos)
            << ended.err;
        EXPECT_EQ(ended.err.find('\n'), ended.err.size() - 1) << "one line: " << ended.err;
    }
    char events[4096];
    ssize_t n = ::read(watch, events, sizeof events);
    EXPECT_LE(n, 0) << "it opened or made something in " << watched;
    ::close(watch);
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

}  // namespace
