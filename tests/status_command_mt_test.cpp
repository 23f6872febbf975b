// skelvorin --status [--json] against a running monitor of the same device, and with none.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <dirent.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "harness/monitor.h"
#include "instance/instance_wire.h"
#include "pseudo_terminal.h"
#include "shm_unit.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using e2e::operator+;

using Outcome = e2e::Ended;

// Runs `skelvorin ARGS...` for the device and runtime directory given, to its end.
Outcome Status(const std::vector<std::string>& args, const std::string& device, const std::string& runtimeDir) {
    return e2e::RunFor(args, device, runtimeDir);
}

class StatusCommand : public e2e::Monitor {};

TEST_F(StatusCommand, TheRunningMonitorTellsWhatItShows) {
    const e2e::PrimaryFields time{2027, 1, 15, 8, 0, 2, true};
    const e2e::SupplementalFields oscillator{0, 0, 0x0000, 0x0400, 0, 0, -3.5f, 0.25f, 1.5f, 39.0f};
    // The last label to paint: the status tells the screen as painted.
    ASSERT_TRUE(FeedUntil(e2e::Primary(time) + e2e::Supplemental(oscillator),
                          [](const e2e::Screen& s) { return s.Shown(e2e::MINOR) == "0400"; }));

    Outcome text = Status({"--status"}, rx.path(), program->runtimeDir());
    EXPECT_EQ(text.code, 0) << text.err;
    // The reader's priority last: real-time where the test may give it that.
    const std::size_t reader = text.out.find("Serial reader: ");
    ASSERT_NE(reader, std::string::npos) << text.out;
    EXPECT_EQ(text.out.substr(0, reader),
              "08:00:02\n15 Jan 2027 UTC\nNormal\nPhase locking\nDoing fixes\nPPS:   -3.50 ns\n10Mhz: +0.25 ppb\n"
              "DAC:   +1.5000 v\nTemp:  39.0 C\nCrit:  0000\nMinor: 0400\n"
              "Arrival delay: not known yet (0 of 30 trusted packets)\nDevice: " +
                  rx.path() + "\nTime daemon feed: off\nLast clock set: none\n");
    EXPECT_TRUE(text.out.substr(reader) == "Serial reader: real-time priority\n" ||
                text.out.substr(reader) == "Serial reader: normal priority (on a busy host its stamps may come late)\n")
        << text.out;
    // The same texts as the labels show.
    for (int id : {e2e::DATE, e2e::MODE, e2e::PPS, e2e::DAC, e2e::MINOR})
        EXPECT_NE(text.out.find(screen().Shown(id) + "\n"), std::string::npos) << screen().Shown(id);

    Outcome json = Status({"--status", "--json"}, rx.path(), program->runtimeDir());
    EXPECT_EQ(json.code, 0) << json.err;
    for (const std::string& part : std::vector<std::string>{R"({"connected":true,)", R"("receiver_time":"2027-01-15T08:00:02")", R"("minor_alarms":1024)",
                             R"("pps_offset_ns":-3.5)", R"("gps_status_name":"Doing fixes")",
                             R"("device":")" + rx.path() + R"(")"})
        EXPECT_NE(json.out.find(part), std::string::npos) << part << " in " << json.out;
    EXPECT_EQ(json.out.find('\n'), json.out.size() - 1) << "one object, one line";
}

// Before the first packet the screen says so, and the JSON has no values yet.
TEST_F(StatusCommand, BeforeTheFirstPacketItTellsNoContact) {
    ASSERT_TRUE(program->WaitFor([](const e2e::Screen& s) { return s.Shown(e2e::MINOR_CAPTION) == "Minor:"; }));
    Outcome text = Status({"--status"}, rx.path(), program->runtimeDir());
    EXPECT_EQ(text.code, 0) << text.err;
    EXPECT_EQ(text.out.substr(0, text.out.find("Arrival delay: ")),
              "::\nNo contact\n\n\n\nPPS:\n10Mhz:\nDAC:\nTemp:\nCrit:\nMinor:\n");
    Outcome json = Status({"--status", "--json"}, rx.path(), program->runtimeDir());
    EXPECT_EQ(json.code, 0) << json.err;
    for (const char* part : {R"({"connected":false,)", R"("receiver_time":null)", R"("discipline_mode":null)",
                             R"("screen":["::","No contact","","","","PPS:","10Mhz:","DAC:","Temp:","Crit:","Minor:"])"})
        EXPECT_NE(json.out.find(part), std::string::npos) << part << " in " << json.out;
}

// Holdover by the receiver's own choice (mode 2) carries its seconds, as mode 3 does; the last
// GPS status of the table has its name. Both read as the labels show them.
TEST_F(StatusCommand, AutoHoldoverAndTheLastGpsStatusReadAsTheLabels) {
    e2e::SupplementalFields oscillator{};
    oscillator.mode = 2;
    oscillator.holdover = 3600;
    oscillator.status = 16;
    ASSERT_TRUE(FeedUntil(e2e::Supplemental(oscillator),
                          [](const e2e::Screen& s) { return s.Shown(e2e::MINOR) == "0000"; }));
    Outcome text = Status({"--status"}, rx.path(), program->runtimeDir());
    EXPECT_EQ(text.code, 0) << text.err;
    std::string mode = screen().Shown(e2e::MODE);
    mode.erase(0, mode.find_first_not_of(' '));  // the label pads the name to its width
    EXPECT_EQ(mode, "Auto Holdover (3600 s)");
    const std::vector<std::string> lines = e2e::Lines(text.out);
    ASSERT_GE(lines.size(), 5u) << text.out;
    EXPECT_EQ(lines[2], mode);
    EXPECT_EQ(lines[4], "TRAIM reject");
    Outcome json = Status({"--status", "--json"}, rx.path(), program->runtimeDir());
    for (const char* part : {R"("discipline_mode":2,)", R"("holdover_seconds":3600,)", R"("gps_status":16,)",
                             R"("discipline_mode_name":"Auto Holdover")", R"("gps_status_name":"TRAIM reject")"})
        EXPECT_NE(json.out.find(part), std::string::npos) << part << " in " << json.out;
}

// A receiver sure of its time, a second after the last packet: packet k names second 10 of
// minute k of 1 January 2030, so each one sets the clock or feeds the time daemon.
bool SendSure(e2e::Receiver& rx, e2e::Program& program, int k) {
    SleepMs(1000);
    if (!rx.Send(e2e::Supplemental({}) + e2e::Primary({2030, 1, 1, 0, k, 10, true}))) return false;
    const std::string minutes = (k < 10 ? "0" : "") + std::to_string(k);
    return program.WaitFor([&](const e2e::Screen& s) { return s.Shown(e2e::MINUTES) == minutes; });
}

// The time daemon's feed as the monitor has it, and the last time it set the clock.
TEST(StatusCommandService, TheFeedAndTheLastClockSetAsTheMonitorHasThem) {
    {
        SCOPED_TRACE("the feed");
        ShmUnit daemon(0600);
        ASSERT_GE(daemon.unit(), 0);
        e2e::Receiver rx;
        e2e::Program program({rx.path(), {}, {"SKELVORIN_REFCLOCK=shm:" + std::to_string(daemon.unit())}});
        ASSERT_TRUE(e2e::WaitShown(program)) << program.Stderr();
        const std::string unit = std::to_string(daemon.unit());
        EXPECT_NE(Status({"--status"}, rx.path(), program.runtimeDir()).out.find("\nTime daemon feed: waiting for unit " +
                                                                                unit + "\n"),
                  std::string::npos);
        for (int k = 1; k <= 3; ++k) ASSERT_TRUE(SendSure(rx, program, k)) << k;
        Outcome o = Status({"--status"}, rx.path(), program.runtimeDir());
        EXPECT_NE(o.out.find("\nTime daemon feed: attached to unit " + unit + ", "), std::string::npos) << o.out;
        EXPECT_NE(o.out.find("\nLast clock set: none\n"), std::string::npos) << "the daemon keeps the clock\n" << o.out;
        Outcome json = Status({"--status", "--json"}, rx.path(), program.runtimeDir());
        EXPECT_NE(json.out.find(R"("time_feed":{"state":"attached","unit":)" + unit + ","), std::string::npos) << json.out;
        program.Input("ctrl+q");
        EXPECT_EQ(program.WaitExit(), 0);
    }
    {
        SCOPED_TRACE("setting the clock");
        e2e::Receiver rx;
        e2e::Program program({rx.path(), {}, {}});
        ASSERT_TRUE(e2e::WaitShown(program)) << program.Stderr();
        for (int k = 1; k <= 2; ++k) ASSERT_TRUE(SendSure(rx, program, k)) << k;
        ASSERT_TRUE(program.WaitForEvent([](const e2e::Event& e) { return e.Is("settime") && e.Str("ok") == "true"; }));
        Outcome o = Status({"--status"}, rx.path(), program.runtimeDir());
        std::string set;
        for (const std::string& line : e2e::Lines(o.out))
            if (line.rfind("Last clock set: ", 0) == 0) set = line;
        EXPECT_EQ(set.rfind("Last clock set: 2030-01-01 00:0", 0), 0u) << o.out;
        EXPECT_EQ(set.substr(set.size() - 4), ", ok") << o.out;
        EXPECT_NE(o.out.find("\nTime daemon feed: off\n"), std::string::npos) << o.out;
        program.Input("ctrl+q");
        EXPECT_EQ(program.WaitExit(), 0);
    }
}

TEST_F(StatusCommand, WrongOptionsAreAUsageError) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--status", "--xml"}, std::vector<std::string>{"--status", "--json", "x"}}) {
        Outcome o = Status(args, rx.path(), program->runtimeDir());
        EXPECT_EQ(o.code, 2);
        EXPECT_EQ(o.out, "");
        // One line that names what may follow and what did.
        EXPECT_EQ(o.err, "skelvorin: --status takes --json after it, not \"" + args.back() +
                             "\" (see skelvorin --help)\n");
    }
}

TEST(StatusCommandAlone, NoMonitorForTheDeviceIsExitThree) {
    char dir[] = "/tmp/skv-status-run-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    for (const char* option : {"", "--json"}) {
        std::vector<std::string> args = {"--status"};
        if (*option) args.push_back(option);
        Outcome o = Status(args, "/dev/ttyS7", dir);
        EXPECT_EQ(o.code, 3) << o.err;
        // With --json, an answer a JSON tool reads all the same.
        EXPECT_EQ(o.out, *option ? "{\"monitor\":false,\"connected\":false,\"device\":\"/dev/ttyS7\"}\n" : "");
        EXPECT_EQ(o.err, "skelvorin: no monitor runs for /dev/ttyS7\n");
    }
    std::string command = std::string("rm -rf '") + dir + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(StatusCommandAlone, ARuntimeDirectoryThatCannotBeUsedIsNamed) {
    const std::string file = e2e::MakeTempDir() + "/a-file";
    { std::ofstream(file) << "x"; }
    const struct {
        std::string dir;
        const char* why;
    } cases[] = {{"/nonexistent/skelvorin-runtime", "no such directory"}, {file, "not a directory"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        Outcome o = Status({"--status"}, "/dev/ttyS7", c.dir);
        EXPECT_EQ(o.code, 3);
        EXPECT_EQ(o.err, "skelvorin: XDG_RUNTIME_DIR " + c.dir + ": " + c.why +
                             "; monitors meet in the temporary directory\nskelvorin: no monitor runs for /dev/ttyS7\n");
    }
    std::remove(file.c_str());
    rmdir(file.substr(0, file.rfind('/')).c_str());
}

// A request sent straight to a monitor's socket by a process of `uid` (the test's own for -1)
// with `gid` and `groups`, past the checks that --status makes of its peer: every byte of the
// reply, none when the monitor closed on it.
std::string AskDirectly(const std::string& path, const skv::shell::wire::Request& request, int uid, gid_t gid,
                        const std::vector<gid_t>& groups) {
    int out[2];
    if (pipe(out) != 0) return "pipe";
    pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        if (uid >= 0 && (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 ||
                         setuid(static_cast<uid_t>(uid)) != 0))
            _exit(2);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), std::min(path.size() + 1, sizeof address.sun_path - 1));
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(3);
        unsigned char bytes[skv::shell::wire::kMaxRequestSize];
        std::size_t size = skv::shell::wire::Encode(request, bytes);
        if (write(fd, bytes, size) != static_cast<ssize_t>(size)) _exit(4);
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10'000) != 1) _exit(5);
            char buffer[512];
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) _exit(0);
            if (write(out[1], buffer, static_cast<std::size_t>(n)) != n) _exit(6);
        }
    }
    close(out[1]);
    std::string reply;
    char buffer[512];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the asker failed: " + std::to_string(status);
    return reply;
}

// The service's monitors meet in /run/skelvorin as the service's own user, the directory in the
// group adm and 0750 as the unit makes it; a scratch directory stands in for it here (the
// probe is the program's --status with only that place changed). Root and the group adm may ask
// them for their state; nobody else.
TEST(ServiceStatus, RootAndTheGroupAdmMayAskTheServicesMonitorsNobodyElse) {
    if (geteuid() != 0) GTEST_SKIP() << "the monitor runs as another user: needs root";
    const group* adm = getgrnam("adm");
    if (!adm) GTEST_SKIP() << "no group adm here";
    const gid_t admGid = adm->gr_gid;
    const int serviceUser = e2e::OrdinaryUser(), otherUser = serviceUser - 1;
    const std::string service = e2e::MakeTempDir(), tmp = e2e::MakeTempDir();
    ASSERT_EQ(chown(service.c_str(), static_cast<uid_t>(serviceUser), admGid), 0);
    ASSERT_EQ(chmod(service.c_str(), 0750), 0);
    ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);  // where each asker's own directory goes

    e2e::Receiver rx;
    ASSERT_TRUE(rx.ok());
    ASSERT_EQ(chown(rx.path().c_str(), static_cast<uid_t>(serviceUser), static_cast<gid_t>(-1)), 0);
    e2e::Options options{rx.path(), service, {}};
    options.uid = serviceUser;
    options.gid = static_cast<int>(admGid);  // Group=adm
    e2e::Program monitor(options);
    ASSERT_TRUE(e2e::WaitShown(monitor)) << monitor.Stderr();

    // Asked with no runtime directory of its own, as root in an admin's shell.
    auto ask = [&](int uid, const std::string& groups, int gid = -1) {
        return e2e::RunToEnd(e2e::AsUser(uid, {SKV_STATUS_PROBE, "--status"}, gid, groups),
                             {"PATH=/usr/bin:/bin", "SKELVORIN_COM1=" + rx.path(), "SKV_TEST_SERVICE_DIR=" + service,
                              "TMPDIR=" + tmp});
    };
    const std::string adms = std::to_string(admGid);
    struct Asker {
        const char* name;
        int uid;
        std::string groups;
        bool answered;
        int gid = -1;
    };
    const Asker askers[] = {{"root", -1, "", true},
                            {"a member of adm", otherUser, adms, true},
                            {"adm as its own group, and no other", otherUser, "", true, static_cast<int>(admGid)},
                            {"another user", otherUser, "", false}};
    for (const Asker& a : askers) {
        SCOPED_TRACE(a.name);
        Outcome o = ask(a.uid, a.groups, a.gid);
        if (a.answered) {
            EXPECT_EQ(o.code, 0) << o.err;
            EXPECT_NE(o.out.find("\nDevice: " + rx.path() + "\n"), std::string::npos) << o.out;
        } else {
            EXPECT_EQ(o.code, 3) << o.out;
            EXPECT_EQ(o.out, "");
        }
    }

    const std::string users = service + "/skelvorin";
    std::string key;
    DIR* d = opendir(users.c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* entry = readdir(d))
        if (entry->d_name[0] != '.') key = users + "/" + entry->d_name;
    closedir(d);
    ASSERT_FALSE(key.empty());
    const std::string socket = key + "/" + std::to_string(monitor.pid()) + ".sock";

    // Root and adm may have the state, and nothing more: neither may find the service's window
    // or bring it forward, as a second start of the service's own user may.
    namespace wire = skv::shell::wire;
    wire::Request status, find, foreground;
    status.op = wire::Op::Status;
    find.op = wire::Op::Find;  // no class and no title: any window
    foreground.op = wire::Op::Foreground;
    foreground.value = static_cast<std::uint32_t>(monitor.screen().mainWindow);
    for (const auto& [who, uid, groups] : {std::tuple<const char*, int, std::vector<gid_t>>{"root", -1, {}},
                                           {"a member of adm", otherUser, {admGid}}}) {
        SCOPED_TRACE(who);
        EXPECT_GT(AskDirectly(socket, status, uid, static_cast<gid_t>(otherUser), groups).size(), wire::kStatusHeaderSize)
            << "asked directly, the state is told";
        EXPECT_EQ(AskDirectly(socket, find, uid, static_cast<gid_t>(otherUser), groups), "") << "a window was found";
        EXPECT_EQ(AskDirectly(socket, foreground, uid, static_cast<gid_t>(otherUser), groups), "")
            << "the window was brought forward";
    }

    // Opened to everyone by mistake: the monitor itself still answers nobody else, whatever
    // groups other than adm they are in.
    const std::string others = std::to_string(admGid + 1) + "," + std::to_string(admGid + 2);
    for (const std::string& dir : {service, users, key}) ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(chmod(socket.c_str(), 0666), 0) << socket;
    EXPECT_EQ(ask(otherUser, "").code, 3);
    EXPECT_EQ(ask(otherUser, others).code, 3) << "answered for groups other than adm";
    EXPECT_EQ(ask(-1, "").code, 0);

    // A directory that others could write is not the service's: nothing there is believed.
    ASSERT_EQ(chmod(service.c_str(), 0770), 0);
    EXPECT_EQ(ask(-1, "").code, 3);
    ASSERT_EQ(chmod(service.c_str(), 0750), 0);

    monitor.Input("ctrl+q");
    EXPECT_EQ(monitor.WaitExit(), 0);
    e2e::ExpectNoSanitizerReport(monitor);
    for (const std::string& dir : {service, tmp}) EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

}  // namespace
