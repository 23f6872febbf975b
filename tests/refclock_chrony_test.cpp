// The whole program as a reference clock of a real chronyd: chronyd from Debian's package,
// unpacked (never installed) by scripts/peers, run with -x so it never touches the clock, on a
// private configuration, command socket and shared-memory unit of this test's own.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "harness/e2e.h"
#include "paced_receiver.h"
#include "pseudo_terminal.h"
#include "shm_unit.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

const std::string kPeers = SKV_PEERS_DIR;

std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a command line of paths this test made; its standard output.
std::string Output(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

class Chronyd {
public:
    Chronyd(const std::string& dir, int unit) : dir_(dir) {
        ::mkdir((dir + "/run").c_str(), 0700);  // chronyd wants its socket's directory private
        ::mkdir((dir + "/log").c_str(), 0700);
        socket_ = dir + "/run/chronyd.sock";
        std::ofstream conf(dir + "/chrony.conf");
        conf << "refclock SHM " << unit << " refid GPS poll 2 dpoll 0\n"
             << "bindcmdaddress " << socket_ << "\n"
             << "cmdport 0\n"
             << "port 0\n"
             << "pidfile " << dir << "/chronyd.pid\n"
             << "driftfile " << dir << "/drift\n"
             << "logdir " << dir << "/log\n"
             << "log refclocks\n";
        conf.close();
        std::vector<std::string> args;
        // Only the superuser may run chronyd; anyone else runs it as root of a user namespace
        // of their own, which owns nothing of the host.
        if (::geteuid() != 0) args = {"/usr/bin/unshare", "-r"};
        for (const char* a : {"/usr/sbin/chronyd", "-x", "-d", "-u", "root", "-f"})
            args.push_back(a[0] == '/' ? kPeers + a : a);
        args.push_back(dir + "/chrony.conf");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, (dir + "/chronyd.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Chronyd() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) SleepMs(50);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    bool started() const { return pid_ > 0; }
    std::string Ask(const std::string& command) const {
        return Output("'" + kPeers + "/usr/bin/chronyc' -h '" + socket_ + "' -c " + command);
    }
    // The reach register of the GPS source, from `sources` in CSV: mode,state,name,stratum,poll,reach,...
    int Reach() const {
        std::istringstream lines(Ask("sources"));
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> f;
            std::stringstream fields(line);
            for (std::string x; std::getline(fields, x, ',');) f.push_back(x);
            if (f.size() > 5 && f[2] == "GPS") return static_cast<int>(std::strtol(f[5].c_str(), nullptr, 8));
        }
        return -1;
    }
    // The raw offsets of every sample chronyd took from the segment, in seconds.
    std::vector<double> Offsets() const {
        std::vector<double> out;
        std::istringstream lines(Slurp(dir_ + "/log/refclocks.log"));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream f(line);
            std::string date, time, refid, dp, leap, pulse, raw;
            if (!(f >> date >> time >> refid >> dp >> leap >> pulse >> raw) || refid != "GPS") continue;
            char* end = nullptr;
            double offset = std::strtod(raw.c_str(), &end);
            if (end != raw.c_str() && *end == 0) out.push_back(offset);  // "-": no sample on that line
        }
        return out;
    }
    std::string Log() const { return Slurp(dir_ + "/chronyd.out"); }

private:
    std::string dir_, socket_;
    pid_t pid_ = -1;
};

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

unsigned SegmentCount(const ShmUnit& unit) {
    unsigned count;
    std::memcpy(&count, unit.bytes() + 4, sizeof count);
    return count;
}

// Polls `done` every 200 ms until it holds or `patience` is spent.
bool Within(std::chrono::milliseconds patience, const std::function<bool()>& done) {
    auto until = SteadyClock::now() + patience;
    while (!done()) {
        if (SteadyClock::now() > until) return false;
        SleepMs(200);
    }
    return true;
}

TEST(ChronydReferenceClock, SeesTheReceiversSecondsOnlyWhileTheReceiverIsSure) {
    ASSERT_EQ(::access((kPeers + "/usr/sbin/chronyd").c_str(), X_OK), 0)
        << "no chronyd at " << kPeers << "/usr/sbin/chronyd: scripts/test unpacks it (scripts/peers " << kPeers
        << " chrony)";
    ShmUnit unit(0600);
    ASSERT_TRUE(unit.ok()) << "no shared memory unit free";
    std::string dir = e2e::MakeTempDir();
    ASSERT_FALSE(dir.empty());
    ::chmod(dir.c_str(), 0700);
    Chronyd chronyd(dir, unit.unit());
    ASSERT_TRUE(chronyd.started());

    e2e::Receiver line;
    ASSERT_TRUE(line.ok());
    e2e::Program program(e2e::Options{line.path(), {}, {"SKELVORIN_REFCLOCK=shm:" + std::to_string(unit.unit())}});
    ASSERT_TRUE(program.started());
    PacedReceiver rx([&](const BYTE* bytes, size_t n) { return line.Send(std::vector<std::uint8_t>(bytes, bytes + n)); });
    rx.Start();

    // Sure: chronyd reaches the source and its samples sit within a few milliseconds.
    bool reached = Within(40s, [&] { return chronyd.Reach() > 0 && chronyd.Offsets().size() >= 12; });
    ASSERT_TRUE(reached) << "reach " << chronyd.Reach() << ", " << chronyd.Offsets().size() << " samples\n"
                         << chronyd.Log() << chronyd.Ask("sources") << program.Stderr();
    std::vector<double> offsets = chronyd.Offsets();
    std::vector<double> magnitudes;
    for (double o : offsets) magnitudes.push_back(std::fabs(o));
    double median = Percentile(magnitudes, 0.5), p95 = Percentile(magnitudes, 0.95);
    double mean = 0, spread = 0;
    for (double o : offsets) mean += o / static_cast<double>(offsets.size());
    for (double o : offsets) spread += (o - mean) * (o - mean) / static_cast<double>(offsets.size());
    std::cout << "chronyd offsets over " << offsets.size() << " samples: median |offset| " << median * 1e3
              << " ms, 95th percentile " << p95 * 1e3 << " ms, standard deviation (jitter) "
              << std::sqrt(spread) * 1e3 << " ms\n";
    // Each sample is the receiver's second against its packet's stamp, which lies where the
    // line put the packet's bytes, however loaded the machine.
    SleepMs(200);  // the burst in the line as the samples were read is written in full
    const PacedReceiver::Bounds bounds = rx.StampBounds(0);
    for (double o : offsets) {
        EXPECT_GE(-o, bounds.low - 1e-6) << "offset " << o;
        EXPECT_LE(-o, bounds.high + 1e-6) << "offset " << o;
    }

    // No fixes: once the last sure status is older than the packet, nothing more is written.
    rx.SetFixes(false);
    SleepMs(2500);
    unsigned frozen = SegmentCount(unit);
    size_t samplesThen = chronyd.Offsets().size();
    SleepMs(5000);
    EXPECT_EQ(SegmentCount(unit), frozen) << "samples written while the receiver had no fixes";
    EXPECT_EQ(chronyd.Offsets().size(), samplesThen);

    // Fixes again: samples again.
    rx.SetFixes(true);
    EXPECT_TRUE(Within(20s, [&] { return chronyd.Offsets().size() >= samplesThen + 3; }))
        << chronyd.Offsets().size() << " samples, " << samplesThen << " before";
    EXPECT_GT(SegmentCount(unit), frozen);
    rx.Stop();

    program.Input("ctrl+q");
    EXPECT_EQ(program.WaitExit(), 0);
    EXPECT_EQ(program.TraceText().find("\"ev\":\"settime\""), std::string::npos) << "a clock was set";
    if (!HasFailure() && std::getenv("SKV_E2E_KEEP") == nullptr) Output("rm -rf '" + dir + "'");
}

// The service's way: the monitor as an ordinary user with CAP_IPC_OWNER alone (setpriv stands
// in for systemd's ambient capabilities), chronyd as root. chronyd's own segment is root's and
// 0600, so the capability is what lets the monitor in; without it the monitor says so. Either
// may start first, and either may be restarted: samples come again within 10 s.
TEST(ChronydReferenceClock, AnUnprivilegedMonitorFeedsItWhicheverStartsFirstAndAfterEitherRestarts) {
    ASSERT_EQ(::access((kPeers + "/usr/sbin/chronyd").c_str(), X_OK), 0)
        << "no chronyd at " << kPeers << "/usr/sbin/chronyd: scripts/test unpacks it (scripts/peers " << kPeers
        << " chrony)";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run chronyd as root and the monitor as another user";
    const std::vector<std::string> service = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                              "--inh-caps=+ipc_owner", "--ambient-caps=+ipc_owner"};
    const std::vector<std::string> plainUser = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

    for (bool chronydFirst : {true, false}) {
        SCOPED_TRACE(chronydFirst ? "chronyd first" : "the monitor first");
        const int unit = FreeShmUnit();
        ASSERT_GE(unit, 0);
        std::string dir = e2e::MakeTempDir();
        ASSERT_FALSE(dir.empty());
        ::chmod(dir.c_str(), 0700);
        e2e::Receiver line;
        ASSERT_TRUE(line.ok());
        ::chmod(line.path().c_str(), 0666);
        PacedReceiver rx([&](const BYTE* bytes, size_t n) { return line.Send(std::vector<std::uint8_t>(bytes, bytes + n)); });
        rx.Start();
        const std::vector<std::string> env = {"SKELVORIN_REFCLOCK=shm:" + std::to_string(unit)};
        auto monitor = [&](const std::vector<std::string>& as) {
            return std::make_unique<e2e::Program>(e2e::Options{line.path(), {}, env, "none", as});
        };
        // chronyd takes samples again: at least two more than it had, within 10 s.
        auto fedWithin10s = [&](const Chronyd& c, size_t before) {
            return Within(10s, [&] { return c.Offsets().size() >= before + 2; });
        };

        std::unique_ptr<Chronyd> chronyd;
        std::unique_ptr<e2e::Program> program;
        if (chronydFirst) {
            chronyd = std::make_unique<Chronyd>(dir, unit);
            ASSERT_TRUE(chronyd->started());
            ASSERT_TRUE(Within(10s, [&] { return ::shmget(kShmKeyBase + unit, 0, 0) >= 0; })) << chronyd->Log();
            // Without the capability the root segment is out of reach, and the monitor says why.
            auto denied = monitor(plainUser);
            ASSERT_TRUE(denied->WaitFor([&](const e2e::Screen&) {
                return denied->Stderr().find("cannot be used: segment") != std::string::npos;
            }, 20s)) << denied->Stderr();
            EXPECT_NE(denied->Stderr().find("is not this user's (a daemon's segment needs CAP_IPC_OWNER)"), std::string::npos)
                << denied->Stderr();
            denied->Input("ctrl+q");
            denied->WaitExit();
            program = monitor(service);
        } else {
            program = monitor(service);
            ASSERT_TRUE(Within(20s, [&] { return ::shmget(kShmKeyBase + unit, 0, 0) >= 0; })) << program->Stderr();
            chronyd = std::make_unique<Chronyd>(dir, unit);
            ASSERT_TRUE(chronyd->started());
        }
        EXPECT_TRUE(fedWithin10s(*chronyd, 0)) << chronyd->Log() << program->Stderr();

        // chronyd restarted: the monitor, left running, feeds the new one.
        size_t before = chronyd->Offsets().size();
        chronyd.reset();
        chronyd = std::make_unique<Chronyd>(dir, unit);
        ASSERT_TRUE(chronyd->started());
        EXPECT_TRUE(fedWithin10s(*chronyd, before)) << "after chronyd's restart\n" << chronyd->Log() << program->Stderr();

        // The monitor restarted: the new one feeds the running chronyd.
        program->Input("ctrl+q");
        EXPECT_EQ(program->WaitExit(), 0);
        before = chronyd->Offsets().size();
        program = monitor(service);
        EXPECT_TRUE(fedWithin10s(*chronyd, before)) << "after the monitor's restart\n" << program->Stderr();

        rx.Stop();
        program->Input("ctrl+q");
        EXPECT_EQ(program->WaitExit(), 0);
        EXPECT_EQ(program->TraceText().find("\"ev\":\"settime\""), std::string::npos) << "a clock was set";
        chronyd.reset();
        // The unit was free when taken: whatever is under its key now was made here.
        int id = ::shmget(kShmKeyBase + unit, 0, 0);
        if (id >= 0) ::shmctl(id, IPC_RMID, nullptr);
        if (!HasFailure() && std::getenv("SKV_E2E_KEEP") == nullptr) Output("rm -rf '" + dir + "'");
    }
}

}  // namespace
