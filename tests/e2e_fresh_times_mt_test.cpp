// Only times that came in just now reach the clock or the time daemon: a stopped program's
// backlog is shown but sets nothing and feeds nothing, and live packets after it count again.
#include <sys/shm.h>

#include <csignal>
#include <memory>
#include <cstring>
#include <set>

#include "harness/monitor.h"
#include "shm_unit.h"
#include "wire_packets.h"

using namespace e2e;

namespace {

// Packet k names second 10 of minute k of 1 January 2030: with the clock elsewhere, every
// one the program trusts sets it. A forged one names a time of week no week has.
std::vector<std::uint8_t> Burst(int k, bool forged = false) {
    std::vector<std::uint8_t> primary = Primary({2030, 1, 1, k / 60, k % 60, 10, true});
    if (forged) {
        ::PrimaryFields f;
        f.timeOfWeek = 2500000000u;
        f.week = 2048;
        f.seconds = 10;
        primary = wire::Frame(WirePrimary(f));
    }
    return Supplemental({}) + primary;
}
std::string SetTimeOf(int k) {
    char text[32];
    std::snprintf(text, sizeof text, "2030-01-01T%02d:%02d:10.100", k / 60, k % 60);
    return text;
}

void ExpectNoClockSet(const Program& program) {
    for (const Event& e : program.events())
        if (e.Is("settime")) {
            EXPECT_NE(e.Str("ok"), "true") << "a clock was set: " << e.Str("time");
        }
}

int SegmentCount(const ShmUnit& unit) {
    int count;
    std::memcpy(&count, unit.bytes() + 4, sizeof count);
    return count;
}

struct Monitor {
    Receiver line;
    std::unique_ptr<ShmUnit> daemon;
    std::optional<Program> program;
    int shown = 0;  // minutes labels painted
    explicit Monitor(bool feed) {
        std::vector<std::string> env;
        if (feed) {
            daemon = std::make_unique<ShmUnit>(0600);
            env.push_back("SKELVORIN_REFCLOCK=shm:" + std::to_string(daemon->unit()));
        }
        program.emplace(Options{line.path(), {}, env});
    }
    // Sends packet k a second after the last and waits until the screen shows it.
    bool Send(int k, bool forged = false) {
        Sleep(1000);
        if (!line.Send(Burst(k, forged))) return false;
        return Shown(k, forged);
    }
    bool Shown(int k, bool forged = false) {
        char minutes[8];
        std::snprintf(minutes, sizeof minutes, "%02d", forged ? 0 : k % 60);
        return program->WaitForEvent([&](const Event& e) {
            return e.Is("settext") && program->screen().idOf.count(e.Num("hwnd")) &&
                   program->screen().idOf.at(e.Num("hwnd")) == MINUTES && e.Str("text") == minutes;
        });
    }
    std::set<std::string> SetTimes() const {
        std::set<std::string> times;
        for (const Event& e : program->events())
            if (e.Is("settime") && e.Str("ok") == "true") times.insert(e.Str("time"));
        return times;
    }
};

TEST(FreshTimes, AStallsBacklogIsShownButSetsAndFeedsNothing) {
    for (bool feed : {false, true}) {
        SCOPED_TRACE(feed ? "the time daemon's feed" : "setting the clock");
        Monitor run(feed);
        ASSERT_TRUE(run.line.ok() && run.program->started());
        ASSERT_TRUE(WaitShown(*run.program)) << run.program->Stderr();
        // Live: the program reads each packet as it comes.
        for (int k = 1; k <= 3; ++k) ASSERT_TRUE(run.Send(k)) << k;
        const int countBefore = feed ? SegmentCount(*run.daemon) : 0;

        // Stopped for longer than the reads' time-outs while the receiver goes on.
        run.program->Signal(SIGSTOP);
        for (int k = 4; k <= 7; ++k) {
            Sleep(1000);
            ASSERT_TRUE(run.line.Send(Burst(k)));
        }
        // The last packet, too, waits a second in the line: sent just before the program goes on,
        // it may reach the reader after the backlog, as fresh as it is.
        Sleep(1000);
        run.program->Signal(SIGCONT);
        // Every packet of the backlog is shown.
        for (int k = 4; k <= 7; ++k) ASSERT_TRUE(run.Shown(k)) << k << "\n" << run.program->Stderr();
        if (feed) {
            EXPECT_EQ(SegmentCount(*run.daemon), countBefore) << "a sample from the backlog";
        }
        // A forged time of week: shown as decoded, trusted for nothing.
        ASSERT_TRUE(run.Send(8, true));
        if (feed) {
            EXPECT_EQ(SegmentCount(*run.daemon), countBefore) << "a sample from a forged time of week";
        }
        // Live again.
        for (int k = 9; k <= 11; ++k) ASSERT_TRUE(run.Send(k)) << k;

        std::set<std::string> sets = run.SetTimes();
        for (int k = 4; k <= 7; ++k) EXPECT_EQ(sets.count(SetTimeOf(k)), 0u) << "set from the backlog: " << k;
        for (const std::string& t : sets) EXPECT_EQ(t.rfind("2099", 0), std::string::npos) << "set to " << t;
        if (feed) {
            EXPECT_TRUE(sets.empty()) << "a clock set while the daemon keeps it";
            EXPECT_GE(SegmentCount(*run.daemon), countBefore + 2 * 2) << "live packets after the stall fed nothing";
        } else {
            int live = 0;
            for (int k : {2, 3, 9, 10, 11}) live += static_cast<int>(sets.count(SetTimeOf(k)));
            EXPECT_GE(live, 4) << "live packets did not set the clock";
            EXPECT_GE(sets.count(SetTimeOf(10)) + sets.count(SetTimeOf(11)), 1u) << "nothing after the stall";
            // Each set said so on standard error, with the time before and after.
            EXPECT_NE(run.program->Stderr().find("skelvorin: set the virtual clock from "), std::string::npos)
                << run.program->Stderr();
        }
        run.program->Input("ctrl+q");
        EXPECT_EQ(run.program->WaitExit(), 0);
    }
}

// The daemon's usual unit: the feed on unit 0 sets no clock. Unit 0 belongs to the whole
// machine, so the test only runs where it is free, and removes only what the program made.
TEST(FreshTimes, TheFeedOnUnitZeroSetsNoClock) {
    const key_t key = kShmKeyBase + 0;
    if (::shmget(key, 0, 0) >= 0 || errno != ENOENT) GTEST_SKIP() << "unit 0 is in use on this machine";
    Receiver line;
    ASSERT_TRUE(line.ok());
    Program program({line.path(), {}, {"SKELVORIN_REFCLOCK=shm:0"}});
    ASSERT_TRUE(WaitShown(program)) << program.Stderr();
    for (int k = 1; k <= 3; ++k) {
        Sleep(1000);
        ASSERT_TRUE(line.Send(Burst(k)));
    }
    Sleep(500);
    program.Input("ctrl+q");
    EXPECT_EQ(program.WaitExit(), 0);
    int id = ::shmget(key, 0, 0);
    shmid_ds ds{};
    bool ours = id >= 0 && ::shmctl(id, IPC_STAT, &ds) == 0 && ds.shm_cpid == program.pid();
    if (ours) {
        int count = -1;
        if (void* a = ::shmat(id, nullptr, SHM_RDONLY); a != reinterpret_cast<void*>(-1)) {
            std::memcpy(&count, static_cast<char*>(a) + 4, sizeof count);
            ::shmdt(a);
        }
        ::shmctl(id, IPC_RMID, nullptr);
        EXPECT_GT(count, 0) << "no sample in unit 0";
    }
    EXPECT_TRUE(ours) << "the program made no segment for unit 0\n" << program.Stderr();
    ExpectNoClockSet(program);
    EXPECT_NE(program.Stderr().find("feeding the time daemon through shared memory unit 0 (key 0x4E545030"),
              std::string::npos)
        << program.Stderr();
}

// A typo in the feed's setting must not make the monitor a second hand on the daemon's clock.
TEST(FreshTimes, AMalformedFeedSettingSetsNoClock) {
    Receiver line;
    ASSERT_TRUE(line.ok());
    Program program({line.path(), {}, {"SKELVORIN_REFCLOCK=shm0"}});
    ASSERT_TRUE(WaitShown(program)) << program.Stderr();
    for (int k = 1; k <= 3; ++k) {
        Sleep(1000);
        ASSERT_TRUE(line.Send(Burst(k)));
    }
    ASSERT_TRUE(program.WaitForEvent([](const Event& e) { return e.Is("settime"); })) << "no attempt to set the clock";
    program.Input("ctrl+q");
    EXPECT_EQ(program.WaitExit(), 0);
    ExpectNoClockSet(program);
    const std::string err = program.Stderr();
    EXPECT_NE(err.find("SKELVORIN_REFCLOCK=\"shm0\" is not shm:UNIT with UNIT 0 to 255; using no time daemon feed, and "
                       "setting no clock"),
              std::string::npos) << err;
    // No daemon is fed: none is said to keep the clock.
    EXPECT_NE(err.find("SetSystemTime: SKELVORIN_REFCLOCK is malformed; not setting the clock"), std::string::npos) << err;
    EXPECT_EQ(err.find("the time daemon keeps the clock"), std::string::npos) << err;
}

}  // namespace
