// The monitor as systemd runs it: its lines on the journal's stream with their priorities, one a
// change of its life and none per packet; readiness, the watchdog's pings and its status.
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>

#include "core/version.h"
#include "harness/monitor.h"

using namespace e2e;
using namespace std::chrono_literals;

namespace {

// The seconds start at 7 so that the loop below, adding up to 2, stays within one digit.
const PrimaryFields kTime{2027, 3, 4, 5, 6, 7, true};

// Matches at the start of a line only, so an expected text may stop where the rest varies.
int Count(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

TEST(Journal, EachChangeOfTheMonitorsLifeIsOneLineWithItsPriority) {
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    Options options{rx.path(), {}, {}};
    options.journal = true;
    // Packets wait in the line, more than a read takes, so that the first read hands one on
    // at once, before the monitor may have said it started: the lines keep their order.
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(rx.Send(Primary(kTime)));
    Program program(options);
    ASSERT_TRUE(WaitShown(program)) << program.Stderr();
    // Packets while in contact write nothing.
    for (int i = 0; i < 3; ++i) {
        PrimaryFields t = kTime;
        t.seconds += i;
        ASSERT_TRUE(rx.Send(Primary(t)));
        ASSERT_TRUE(program.WaitFor([&](const Screen& s) { return s.Shown(SECONDS) == "0" + std::to_string(7 + i); }));
    }
    // The system's diagnostic line for a packet it drops: a line of its own at debug priority.
    ASSERT_TRUE(rx.Send(Frame({0x55, 0x01, 0x02})));
    ASSERT_TRUE(program.WaitFor([](const Screen& s) { return s.ignored == 1; }));
    // Silence: "No contact" on the screen, again and again, and one line.
    const int before = program.screen().noContacts;
    ASSERT_TRUE(program.WaitFor([&](const Screen& s) { return s.noContacts >= before + 2; })) << program.Stderr();
    ASSERT_TRUE(rx.Send(Primary(kTime)));
    ASSERT_TRUE(program.WaitFor([](const Screen& s) { return s.Shown(DATE) == "04 Mar 2027 UTC"; }));
    program.Input("ctrl+q");
    ASSERT_EQ(program.WaitExit(), 0);

    const std::vector<std::string> lines = Lines(program.Stderr());
    const std::string device = "the receiver on " + rx.path();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().rfind("<5>skelvorin: started, ", 0), 0u) << "said before it started:\n" << program.Stderr();
    EXPECT_EQ(Count(lines, "<5>skelvorin: started, version " + std::string(skv::ProgramVersion()) + ", device " + rx.path() +
                               ", display none, clock virtual, time daemon feed off, metrics off"), 1) << program.Stderr();
    EXPECT_EQ(Count(lines, "<6>skelvorin: in contact with " + device), 1) << program.Stderr();
    EXPECT_EQ(Count(lines, "<4>skelvorin: no contact with " + device), 1) << program.Stderr();
    EXPECT_EQ(Count(lines, "<5>skelvorin: contact with " + device + " again, after "), 1) << program.Stderr();
    EXPECT_EQ(Count(lines, "<5>skelvorin: ending: Ctrl+Q (exit status 0)"), 1) << program.Stderr();
    EXPECT_EQ(Count(lines, "<7>ProcessPacket: Ignoring packet 0x55 (length 3)"), 1) << program.Stderr();
    EXPECT_EQ(lines.size(), 6u) << program.Stderr();
    ExpectNoSanitizerReport(program);
}

TEST(Journal, WithoutTheJournalTheLinesCarryNoPriority) {
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    Program program({rx.path(), {}, {}});
    ASSERT_TRUE(WaitShown(program)) << program.Stderr();
    program.Signal(SIGTERM);
    ASSERT_EQ(program.WaitExit(), 0);
    const std::vector<std::string> lines = Lines(program.Stderr());
    // Must stop the test on a mismatch, as both lines are indexed below.
    ASSERT_EQ(lines.size(), 2u) << program.Stderr();
    EXPECT_EQ(lines[0].rfind("skelvorin: started, ", 0), 0u) << lines[0];
    // Compared whole, so a leading "<5>" would fail here.
    EXPECT_EQ(lines[1], "skelvorin: ending: SIGTERM (exit status 0)");
}

// The service manager's end of NOTIFY_SOCKET: a datagram socket in a scratch directory.
class Manager {
public:
    // Binding creates the socket's file, so a Manager must exist before the program that is given
    // its Env().
    Manager() {
        dir_ = MakeTempDir();
        path_ = dir_ + "/notify";
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // Copies the terminating null too; the path must fit sun_path, 108 bytes on Linux.
        std::memcpy(a.sun_path, path_.c_str(), path_.size() + 1);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fd_ = -1;
    }
    ~Manager() {
        if (fd_ >= 0) close(fd_);
        // The socket's file goes first, because rmdir removes only an empty directory.
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    // A failed socket call and a failed bind both end as -1 here.
    bool ok() const { return fd_ >= 0; }
    std::string Env() const { return "NOTIFY_SOCKET=" + path_; }
    // The next message, or nothing within `patience`.
    std::optional<std::string> Next(std::chrono::milliseconds patience = kPatience) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(patience.count())) != 1) return std::nullopt;
        char buffer[4096];
        // One recv takes one datagram, so two messages never run together.
        ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0) return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(n));
    }

private:
    std::string dir_, path_;
    int fd_ = -1;
};

TEST(ServiceManager, ReadyOnceUpThenPingsAndTheStatusFollowsTheContact) {
    Manager manager;
    ASSERT_TRUE(manager.ok());
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    // Pings every second: half the watchdog's time, so that one late ping does not end it.
    Program program({rx.path(), {}, {manager.Env(), "WATCHDOG_USEC=2000000"}});
    ASSERT_TRUE(WaitShown(program)) << program.Stderr();
    auto first = manager.Next();
    ASSERT_TRUE(first) << program.Stderr();
    EXPECT_EQ(*first, "READY=1\nSTATUS=receiver on " + rx.path() + ": waiting for the first packet; time daemon feed: off");

    ASSERT_TRUE(rx.Send(Primary(kTime)));
    bool inContact = false;
    std::vector<Clock::time_point> pings;
    const auto deadline = Clock::now() + kPatience;
    while ((!inContact || pings.size() < 4) && Clock::now() < deadline) {
        auto message = manager.Next();
        ASSERT_TRUE(message) << "the pings stopped";
        if (*message == "WATCHDOG=1")
            pings.push_back(Clock::now());
        else if (*message == "STATUS=receiver on " + rx.path() + ": in contact; time daemon feed: off")
            inContact = true;
        else if (!(inContact && *message == "STATUS=receiver on " + rx.path() + ": no contact; time daemon feed: off"))
            ADD_FAILURE() << *message;  // the line is silent after its one packet: in time, no contact
    }
    EXPECT_TRUE(inContact);
    ASSERT_GE(pings.size(), 4u);
    // Three intervals of a second; at the watchdog's whole time they would take six.
    EXPECT_LT(pings[3] - pings[0], std::chrono::milliseconds(4500)) << "pinged less often than half the watchdog's time";
    program.Input("ctrl+q");
    EXPECT_EQ(program.WaitExit(), 0);
    ExpectNoSanitizerReport(program);
}

TEST(ServiceManager, AMonitorWhosePortFailedIsNeverReady) {
    Manager manager;
    ASSERT_TRUE(manager.ok());
    Program program({"/nonexistent/skelvorin-no-such-port", {}, {manager.Env(), "WATCHDOG_USEC=300000"}});
    // The exit comes first: datagrams queue on the manager's socket, so once the process is gone a
    // look without waiting finds whatever it sent.
    EXPECT_EQ(program.WaitExit(), 1);
    // Nothing at all: no readiness, and no ping that would keep a failed start alive.
    EXPECT_EQ(manager.Next(0ms), std::nullopt);
}

}  // namespace
