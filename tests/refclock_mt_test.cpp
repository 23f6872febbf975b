// The time daemon's shared-memory segment, and the platform call that feeds it.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "allocation_counter.h"
#include "link/link.h"
#include "platform.h"
#include "platform_testing.h"
#include "protocol/framer.h"
#include "pseudo_terminal.h"
#include "refclock/arrival_delay.h"
#include "refclock/feed.h"
#include "refclock/shm_segment.h"
#include "shm_unit.h"
#include "time/clock.h"
#include "trusted_receiver.h"
#include "waits_in_poll.h"
#include "wire_packets.h"

namespace {

using skv::refclock::Sample;
using skv::refclock::Segment;

template <class T>
T At(const unsigned char* bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

struct Stat {
    int permissions;
    size_t size;
};
Stat StatOf(int id) {
    shmid_ds ds{};
    if (::shmctl(id, IPC_STAT, &ds) != 0) return {-1, 0};
    return {static_cast<int>(ds.shm_perm.mode & 0777), ds.shm_segsz};
}

double RealNow() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}
double Seconds(const timespec& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9; }

TEST(ShmSegment, WritesThePublicRecordIntoTheDaemonsSegmentAsItIs) {
    ShmUnit daemon(0640);
    ASSERT_TRUE(daemon.ok()) << "no shared memory unit free";
    std::string error;
    auto segment = Segment::Attach(daemon.unit(), &error);
    ASSERT_TRUE(segment) << error;
    segment->Write(Sample{{1798000000, 0}, {1798000000, 123456789}});

    // Read by the public offsets, not through the program's own record.
    const unsigned char* b = daemon.bytes();
    EXPECT_EQ(At<int>(b, 0), 1);                  // mode: the count protocol
    EXPECT_EQ(At<int>(b, 4), 2);                  // count: bumped before and after
    EXPECT_EQ(At<long long>(b, 8), 1798000000);   // clock seconds
    EXPECT_EQ(At<int>(b, 16), 0);                 // clock microseconds
    EXPECT_EQ(At<long long>(b, 24), 1798000000);  // receive seconds
    EXPECT_EQ(At<int>(b, 32), 123456);            // receive microseconds
    EXPECT_EQ(At<int>(b, 36), 0);                 // leap: no warning
    EXPECT_EQ(At<int>(b, 40), -10);               // precision, about a millisecond
    EXPECT_EQ(At<int>(b, 44), 3);                 // nsamples
    EXPECT_EQ(At<int>(b, 48), 1);                 // valid
    EXPECT_EQ(At<unsigned>(b, 52), 0u);           // clock nanoseconds
    EXPECT_EQ(At<unsigned>(b, 56), 123456789u);   // receive nanoseconds
    EXPECT_EQ((Stat{StatOf(daemon.id())}.permissions), 0640) << "the daemon's segment is left as it is";
}

TEST(ShmSegment, OneMadeHereIsOwnerOnly) {
    int unit = FreeShmUnit();
    ASSERT_GE(unit, 0);
    std::string error;
    auto segment = Segment::Attach(unit, &error);
    ASSERT_TRUE(segment) << error;
    int id = ::shmget(kShmKeyBase + unit, 0, 0);
    ASSERT_GE(id, 0);
    Stat s = StatOf(id);
    ::shmctl(id, IPC_RMID, nullptr);
    EXPECT_EQ(s.permissions, 0600);
    EXPECT_EQ(s.size, 96u);
}

TEST(ShmSegment, ASegmentTooSmallForTheRecordIsRefused) {
    ShmUnit small(0600, 48);
    ASSERT_TRUE(small.ok());
    std::string error;
    EXPECT_FALSE(Segment::Attach(small.unit(), &error));
    EXPECT_FALSE(error.empty());
}

// Sample i: every field follows from i, so a reader that mixes two samples notices.
Sample Numbered(long long i) {
    return Sample{{static_cast<time_t>(1700000000 + i), static_cast<long>((i * 7919) % 1000000000)},
                  {static_cast<time_t>(1700000000 + i), static_cast<long>((i * 104729) % 1000000000)}};
}

// A reader in another process, as a daemon reads: count, copy, count again.
struct ReaderResult {
    long long accepted, torn;
};
// Every load an acquire, so none of them is done ahead of the one before it.
template <class T>
T Load(T& field) {
    return std::atomic_ref<T>(field).load(std::memory_order_acquire);
}

ReaderResult ReadConstantly(unsigned char* bytes, int stop) {
    auto& t = *reinterpret_cast<skv::refclock::ShmTime*>(bytes);
    ReaderResult r{0, 0};
    for (long long n = 0;; ++n) {
        if (n % 4096 == 0) {
            pollfd p{stop, POLLIN, 0};
            if (::poll(&p, 1, 0) != 0) return r;
        }
        int before = Load(t.count);
        int valid = Load(t.valid);
        time_t clockSeconds = Load(t.clockSeconds);
        int clockMicro = Load(t.clockMicroseconds);
        unsigned clockNano = Load(t.clockNanoseconds);
        time_t receiveSeconds = Load(t.receiveSeconds);
        int receiveMicro = Load(t.receiveMicroseconds);
        unsigned receiveNano = Load(t.receiveNanoseconds);
        if (Load(t.count) != before || !valid) continue;
        ++r.accepted;
        long long i = clockSeconds - 1700000000;
        Sample want = Numbered(i);
        if (receiveSeconds != want.receive.tv_sec || clockNano != static_cast<unsigned>(want.clock.tv_nsec) ||
            receiveNano != static_cast<unsigned>(want.receive.tv_nsec) || clockMicro != want.clock.tv_nsec / 1000 ||
            receiveMicro != want.receive.tv_nsec / 1000)
            ++r.torn;
    }
}

TEST(ShmSegment, AReaderInAnotherProcessNeverSeesATornSample) {
    ShmUnit unit(0600);
    ASSERT_TRUE(unit.ok());
    std::string error;
    auto segment = Segment::Attach(unit.unit(), &error);
    ASSERT_TRUE(segment) << error;
    segment->Write(Numbered(0));

    int stop[2], result[2];
    ASSERT_EQ(::pipe(stop), 0);
    ASSERT_EQ(::pipe(result), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(stop[1]);
        ReaderResult r = ReadConstantly(unit.data(), stop[0]);
        (void)!::write(result[1], &r, sizeof r);
        ::_exit(0);
    }
    ::close(stop[0]);
    ::close(result[1]);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    long long written = 1;
    while (std::chrono::steady_clock::now() < until)
        for (int k = 0; k < 1000; ++k) segment->Write(Numbered(written++));
    ::close(stop[1]);
    ReaderResult r{-1, -1};
    EXPECT_EQ(::read(result[0], &r, sizeof r), static_cast<ssize_t>(sizeof r));
    ::close(result[0]);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(r.torn, 0) << "of " << r.accepted << " samples read while " << written << " were written";
    EXPECT_GT(r.accepted, 100);
}

class Feed : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty_.ok());
        skv::testing::SetPortPath(1, pty_.path());
        port_ = CreateFileW(u"COM1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(port_, INVALID_HANDLE_VALUE);
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        ASSERT_TRUE(GetCommState(port_, &dcb));
        dcb.BaudRate = 9600;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        ASSERT_TRUE(SetCommState(port_, &dcb));  // raw: bytes come as they are sent
        skv::testing::TakeDebugOutput();
    }
    void TearDown() override {
        skv::refclock::UseUnit(-1);
        if (port_ != INVALID_HANDLE_VALUE) CloseHandle(port_);
        skv::testing::SetPortPath(1, "");
    }
    // One read with these time-outs; the bytes it got (into `into`, when given). `reader`
    // learns the thread's id.
    DWORD Read(DWORD interval, DWORD total, DWORD count = 256, std::atomic<pid_t>* reader = nullptr,
               BYTE* into = nullptr) {
        if (reader) reader->store(static_cast<pid_t>(::syscall(SYS_gettid)));
        COMMTIMEOUTS t{interval, 0, total, 0, 0};
        EXPECT_TRUE(SetCommTimeouts(port_, &t));
        BYTE buffer[256];
        DWORD got = 0;
        EXPECT_TRUE(ReadFile(port_, into ? into : buffer, count, &got, nullptr));
        return got;
    }
    // Sends once a reader waits for the bytes, as the receiver's come to the program's reader:
    // their arrival is then known. The bytes the read got.
    DWORD ReadLive(const void* bytes, size_t n, BYTE* into = nullptr) {
        std::atomic<pid_t> reader{0};
        DWORD got = 0;
        std::thread t([&] { got = Read(10, 5000, 256, &reader, into); });
        while (reader.load() == 0) std::this_thread::yield();
        EXPECT_TRUE(UntilWaitsInPoll(::getpid(), reader.load()));
        EXPECT_TRUE(pty_.Send(bytes, n));
        t.join();
        return got;
    }

    PseudoTerminal pty_;
    HANDLE port_ = INVALID_HANDLE_VALUE;
};

constexpr SYSTEMTIME kReceiverTime{2027, 1, 5, 15, 8, 30, 10, 0};
constexpr time_t kReceiverSeconds = 1800001810;  // 2027-01-15 08:30:10 UTC

TEST_F(Feed, OnlyTrustedTimesReachTheDaemonWithTheirArrival) {
    ShmUnit daemon(0600);
    ASSERT_TRUE(daemon.ok());
    skv::refclock::UseUnit(daemon.unit());
    double sent = RealNow();
    ASSERT_EQ(ReadLive("\x10\x8f\xab\x00", 4), 4u);

    EXPECT_TRUE(ReportReceiverTime(port_, 0, &kReceiverTime, FALSE));
    EXPECT_EQ(At<int>(daemon.bytes(), 4), 0) << "an untrusted time was written";
    EXPECT_EQ(At<int>(daemon.bytes(), 48), 0);
    auto receipt = skv::refclock::CurrentReceipt();
    ASSERT_TRUE(receipt);
    EXPECT_FALSE(receipt->trusted);
    EXPECT_EQ(receipt->receiver.tv_sec, kReceiverSeconds);

    EXPECT_TRUE(ReportReceiverTime(port_, 3, &kReceiverTime, TRUE));
    EXPECT_EQ(At<int>(daemon.bytes(), 4), 2);
    EXPECT_EQ(At<int>(daemon.bytes(), 48), 1);
    EXPECT_EQ(At<long long>(daemon.bytes(), 8), kReceiverSeconds);
    double received = static_cast<double>(At<long long>(daemon.bytes(), 24)) + At<unsigned>(daemon.bytes(), 56) / 1e9;
    EXPECT_GE(received, sent - 0.001);
    EXPECT_LT(received, sent + 1.0);
    EXPECT_TRUE(skv::refclock::CurrentReceipt()->trusted);

    // Bytes not yet delivered, a closed port, a time that is no time: nothing.
    EXPECT_FALSE(ReportReceiverTime(port_, 4, &kReceiverTime, TRUE));
    SYSTEMTIME bad = kReceiverTime;
    bad.wMonth = 13;
    EXPECT_FALSE(ReportReceiverTime(port_, 0, &bad, TRUE));
    EXPECT_FALSE(ReportReceiverTime(nullptr, 0, &kReceiverTime, TRUE));
    EXPECT_EQ(At<int>(daemon.bytes(), 4), 2);
}

// A byte's arrival is when it came in, however the reads grouped it: one read of both bursts,
// or one read a byte. The reader waits in ReadFile as the program's reader does.
TEST_F(Feed, ArrivalDoesNotDependOnHowReadsGroupTheBytes) {
    ULONGLONG base = 0;
    for (bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "one read" : "a read a byte");
        std::atomic<pid_t> tid{0};
        std::thread reader([&] {
            if (whole) {
                EXPECT_EQ(Read(400, 5000, 256, &tid), 10u);  // the 150 ms pause stays inside the interval
            } else {
                for (int i = 0; i < 10; ++i) EXPECT_EQ(Read(0, 5000, 1, &tid), 1u);
            }
        });
        while (tid.load() == 0) std::this_thread::yield();
        ASSERT_TRUE(UntilWaitsInPoll(::getpid(), tid.load()));
        double firstSent = RealNow();
        ASSERT_TRUE(pty_.Send("abcde", 5));
        SleepMs(150);
        double secondSent = RealNow();
        ASSERT_TRUE(pty_.Send("fghij", 5));
        reader.join();
        for (ULONGLONG i : {0ull, 4ull, 5ull, 9ull}) {
            ASSERT_TRUE(ReportReceiverTime(port_, base + i, &kReceiverTime, FALSE)) << i;
            double at = Seconds(skv::refclock::CurrentReceipt()->received);
            double sent = i < 5 ? firstSent : secondSent;
            EXPECT_GE(at, sent) << i;
            // Before the next bytes were sent, or before the one read could have ended (its
            // interval after the last byte): stamped when it came, not when it was read.
            double before = i < 5 ? secondSent : secondSent + 0.400;
            if (i < 5 || whole) {
                EXPECT_LT(at, before) << i << ": stamped late, not when it came";
            }
        }
        base += 10;
    }
}

// Reading a packet and handing its time on is a per-packet path: nothing is allocated.
TEST_F(Feed, ReadingAndFeedingAllocateNothing) {
    ShmUnit daemon(0600);
    ASSERT_TRUE(daemon.ok());
    skv::refclock::UseUnit(daemon.unit());
    ULONGLONG delivered = 0;
    // The reader and the sender take turns; the reader's thread is made once, so that the
    // count sees only reading and feeding.
    std::mutex turn;
    std::condition_variable changed;
    int asked = 0, done = 0;
    std::atomic<pid_t> tid{0};
    bool stop = false;
    int allocations = -1;
    std::thread reader([&] {
        tid.store(static_cast<pid_t>(::syscall(SYS_gettid)));
        COMMTIMEOUTS t{10, 0, 5000, 0, 0};
        SetCommTimeouts(port_, &t);
        std::optional<AllocationCounter> counter;  // counts this thread's allocations
        std::unique_lock lock(turn);
        for (;;) {
            changed.wait(lock, [&] { return stop || asked > done; });
            if (stop) {
                allocations = counter ? counter->Count() : -1;
                return;
            }
            if (done == 1 && !counter) counter.emplace();  // the first one attached the segment
            lock.unlock();
            BYTE buffer[256];
            DWORD got = 0;
            EXPECT_TRUE(ReadFile(port_, buffer, sizeof buffer, &got, nullptr));
            EXPECT_TRUE(ReportReceiverTime(port_, delivered, &kReceiverTime, TRUE));
            delivered += got;
            lock.lock();
            ++done;
            changed.notify_all();
        }
    });
    auto once = [&] {
        {
            std::lock_guard lock(turn);
            ++asked;
        }
        changed.notify_all();
        EXPECT_TRUE(UntilWaitsInPoll(::getpid(), tid.load()));
        EXPECT_TRUE(pty_.Send("\x10\x8f\xab\x10\x03", 5));
        std::unique_lock lock(turn);
        changed.wait(lock, [&] { return done == asked; });
    };
    while (tid.load() == 0) std::this_thread::yield();
    for (int i = 0; i < 21; ++i) once();
    {
        std::lock_guard lock(turn);
        stop = true;
    }
    changed.notify_all();
    reader.join();
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(At<int>(daemon.bytes(), 4), 2 * 21);
}

// The delay is measured whether or not a daemon is fed, from trusted times only: the first
// byte's arrival minus the second the packet names.
TEST_F(Feed, TrustedTimesAloneMeasureTheArrivalDelay) {
    skv::refclock::UseUnit(-1);
    ASSERT_EQ(ReadLive("\x10\x8f\xab\x00", 4), 4u);
    EXPECT_TRUE(ReportReceiverTime(port_, 0, &kReceiverTime, FALSE));
    EXPECT_EQ(skv::refclock::CurrentArrivalDelay().packets, 0u) << "an untrusted time was counted";
    EXPECT_TRUE(ReportReceiverTime(port_, 0, &kReceiverTime, TRUE));
    skv::refclock::ArrivalDelay delay = skv::refclock::CurrentArrivalDelay();
    EXPECT_EQ(delay.packets, 1u);
    EXPECT_FALSE(delay.known);
    EXPECT_EQ(delay.unit, -1);
    double received = Seconds(skv::refclock::CurrentReceipt()->received);
    EXPECT_NEAR(delay.medianSeconds, received - static_cast<double>(kReceiverSeconds), 1e-6);
    // A failed report adds nothing.
    EXPECT_FALSE(ReportReceiverTime(port_, 4, &kReceiverTime, TRUE));
    EXPECT_EQ(skv::refclock::CurrentArrivalDelay().packets, 1u);
}

// The packets carry no leap warning (only bit 0 of the timing flags means anything), so the
// segment's leap field stays 0 whatever else the flags hold.
TEST_F(Feed, TheSegmentCarriesNoLeapWarningWhateverTheTimingFlags) {
    ShmUnit daemon(0600);
    ASSERT_TRUE(daemon.ok());
    skv::refclock::UseUnit(daemon.unit());
    TrustedReceiver trusted;
    g_framedBytes = 0;  // as the port's count: it was opened for this test
    for (BYTE flags : {BYTE{0x00}, BYTE{0x01}, BYTE{0xFE}, BYTE{0xFF}}) {
        SCOPED_TRACE(static_cast<int>(flags));
        PrimaryFields fields = PrimaryForUtcSecond(kReceiverSeconds);
        fields.flags = flags;
        std::vector<BYTE> line = wire::Frame(WirePrimary(fields));
        int before = At<int>(daemon.bytes(), 4);
        BYTE buffer[256];
        DWORD got = ReadLive(line.data(), line.size(), buffer);
        ASSERT_EQ(got, line.size());
        // The system's own road: framer, dispatch, decoding, the feed.
        g_hPort.store(port_);
        g_hMainWnd = nullptr;  // no window: the send returns at once
        PacketFramer framer;
        ResetFramer(&framer);
        FeedFramerBytes(&framer, buffer, got);
        g_hPort.store(nullptr);
        EXPECT_EQ(At<int>(daemon.bytes(), 4), before + 2) << "no sample was written";
        EXPECT_EQ(At<int>(daemon.bytes(), 36), 0);
    }
}

TEST_F(Feed, WhileOnNoClockIsSetAndOneLineSaysWhy) {
    ShmUnit daemon(0600);
    ASSERT_TRUE(daemon.ok());
    skv::testing::UseVirtualClock(kReceiverTime, true);
    skv::refclock::UseUnit(daemon.unit());
    skv::testing::TakeLogLines();
    SYSTEMTIME target{2030, 6, 0, 1, 0, 0, 0, 0};
    for (int i = 0; i < 2; ++i) {
        SetLastError(0);
        EXPECT_FALSE(SetSystemTime(&target));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    }
    EXPECT_EQ(skv::testing::VirtualClockSetCount(), 0);
    EXPECT_FALSE(skv::clock::LastSet()) << "declined before any attempt";
    std::string said = skv::testing::TakeLogLines();
    const std::string line = "the time daemon keeps the clock";
    size_t first = said.find(line);
    ASSERT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find(line, first + 1), std::string::npos) << "said more than once";

    skv::refclock::UseUnit(-1);
    EXPECT_TRUE(SetSystemTime(&target));
    EXPECT_EQ(skv::testing::VirtualClockSetCount(), 1);
}

int SampleCount(const ShmUnit& unit) { return At<int>(unit.bytes(), 4); }

// Whoever may write the sample steers the host's clock through the daemon: a segment of
// another user's, or one that group or others may write, gets no sample and one line.
TEST_F(Feed, ASegmentOthersMayWriteOrThatIsNoRecordIsRefused) {
    ASSERT_EQ(ReadLive("x", 1), 1u);
    struct Case {
        const char* what;
        int mode;
        size_t size;
        uid_t owner;  // handed over with IPC_SET; 0: left as made
        const char* why;
    } cases[] = {
        {"writable by others", 0666, 96, 0, "lets group or others write it (mode 0666)"},
        {"writable by the group", 0620, 96, 0, "lets group or others write it (mode 0620)"},
        {"another user's", 0600, 96, 65534, "belongs to uid 65534, neither root nor this user"},
        {"too small", 0600, 48, 0, "has 48 bytes, fewer than the 96 of the record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShmUnit segment(c.mode, c.size);
        ASSERT_TRUE(segment.ok());
        if (c.owner != 0) {
            shmid_ds ds{};
            ASSERT_EQ(::shmctl(segment.id(), IPC_STAT, &ds), 0);
            if (::geteuid() == c.owner) GTEST_SKIP() << "runs as uid " << c.owner;
            ds.shm_perm.uid = c.owner;
            ASSERT_EQ(::shmctl(segment.id(), IPC_SET, &ds), 0);
        }
        skv::refclock::UseUnit(segment.unit());
        skv::testing::TakeLogLines();
        EXPECT_TRUE(ReportReceiverTime(port_, 0, &kReceiverTime, TRUE));
        EXPECT_TRUE(ReportReceiverTime(port_, 0, &kReceiverTime, TRUE));
        std::string said = skv::testing::TakeLogLines();
        EXPECT_NE(said.find("cannot be used: segment " + std::to_string(segment.id()) + " " + c.why), std::string::npos)
            << said;
        EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
        if (c.size >= 8) {
            EXPECT_EQ(SampleCount(segment), 0) << "written into";
        }
        skv::refclock::FeedState state = skv::refclock::CurrentFeedState();
        EXPECT_EQ(state.kind, skv::refclock::FeedState::Kind::Refused);
        EXPECT_NE(std::string(state.reason).find(c.why), std::string::npos) << state.reason;
        EXPECT_EQ(state.samples, 0u);
    }
}

// A monitor started again finds the segment the one before it made, which no daemon has
// attached: it says so, and does not take it for the daemon's.
TEST_F(Feed, ASegmentAnEndedMonitorLeftIsNotTakenForTheDaemons) {
    ASSERT_EQ(ReadLive("x", 1), 1u);
    const int unit = FreeShmUnit();
    ASSERT_GE(unit, 0);
    pid_t earlier = ::fork();
    if (earlier == 0) _exit(::shmget(kShmKeyBase + unit, 96, IPC_CREAT | IPC_EXCL | 0600) >= 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(earlier, &status, 0), earlier);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    skv::refclock::UseUnit(unit);
    skv::testing::TakeLogLines();
    ASSERT_TRUE(ReportReceiverTime(port_, 0, &kReceiverTime, TRUE));
    const std::string said = skv::testing::TakeLogLines();
    const int id = ::shmget(kShmKeyBase + unit, 0, 0);
    EXPECT_NE(said.find("segment " + std::to_string(id) + ", left by process " + std::to_string(earlier) +
                        ", no daemon attached yet)"),
              std::string::npos)
        << said;
    skv::refclock::UseUnit(-1);
    ::shmctl(id, IPC_RMID, nullptr);
}

// A segment removed while the monitor writes (ipcrm, systemd's RemoveIPC) is read by no daemon:
// within a few seconds the feed writes the one the key names now, or makes it, and says so.
TEST_F(Feed, ARemovedSegmentIsLeftForTheOneTheKeyNamesNow) {
    ASSERT_EQ(ReadLive("x", 1), 1u);
    for (bool remade : {true, false}) {
        SCOPED_TRACE(remade ? "the daemon made it again" : "nobody made it again");
        auto old = std::make_unique<ShmUnit>(0600);
        ASSERT_TRUE(old->ok());
        const int unit = old->unit(), oldId = old->id();
        skv::refclock::UseUnit(unit);
        EXPECT_EQ(skv::refclock::CurrentFeedState().kind, skv::refclock::FeedState::Kind::Waiting);
        skv::testing::TakeLogLines();
        ASSERT_TRUE(ReportReceiverTime(port_, 0, &kReceiverTime, TRUE));
        std::string said = skv::testing::TakeLogLines();
        EXPECT_NE(said.find("feeding the time daemon through shared memory unit " + std::to_string(unit)),
                  std::string::npos) << said;
        EXPECT_NE(said.find("segment " + std::to_string(oldId) + ", the daemon's"), std::string::npos) << said;
        skv::refclock::FeedState state = skv::refclock::CurrentFeedState();
        EXPECT_EQ(state.kind, skv::refclock::FeedState::Kind::Attached);
        EXPECT_EQ(state.samples, 1u);
        EXPECT_GT(state.lastSampleRealtimeNanos, 0);

        old.reset();  // removed: marked destroyed, the key free
        int newId = -1;
        void* daemonReads = nullptr;
        if (remade) {
            newId = ::shmget(kShmKeyBase + unit, 96, IPC_CREAT | IPC_EXCL | 0600);
            ASSERT_GE(newId, 0);
            daemonReads = ::shmat(newId, nullptr, SHM_RDONLY);  // and reads it, attached for good
        }
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int current = -1;
        while (std::chrono::steady_clock::now() < until) {
            ASSERT_TRUE(ReportReceiverTime(port_, 0, &kReceiverTime, TRUE));
            current = ::shmget(kShmKeyBase + unit, 0, 0);
            if (current >= 0) {
                void* a = ::shmat(current, nullptr, SHM_RDONLY);
                int count = 0;
                std::memcpy(&count, static_cast<char*>(a) + 4, sizeof count);
                ::shmdt(a);
                if (count > 0) break;
            }
            SleepMs(100);
        }
        ASSERT_GE(current, 0) << "no segment under the key";
        if (remade) {
            EXPECT_EQ(current, newId);
        }
        said = skv::testing::TakeLogLines();
        EXPECT_NE(said.find("segment " + std::to_string(oldId) + " of the time daemon's unit " + std::to_string(unit) +
                            " was removed or replaced; feeding"),
                  std::string::npos) << said;
        EXPECT_NE(said.find(remade ? ", the daemon's)" : ", made here, 0600)"), std::string::npos) << said;
        EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
        skv::refclock::UseUnit(-1);
        if (daemonReads) ::shmdt(daemonReads);
        ::shmctl(current, IPC_RMID, nullptr);
    }
}

// Receiver times carry milliseconds through to the sample.
TEST_F(Feed, MillisecondsOfTheReceiversTimeReachTheSample) {
    ShmUnit daemon(0600);
    ASSERT_TRUE(daemon.ok());
    skv::refclock::UseUnit(daemon.unit());
    ASSERT_EQ(ReadLive("x", 1), 1u);
    SYSTEMTIME t = kReceiverTime;
    t.wMilliseconds = 250;
    ASSERT_TRUE(ReportReceiverTime(port_, 0, &t, TRUE));
    EXPECT_EQ(At<long long>(daemon.bytes(), 8), kReceiverSeconds);
    EXPECT_EQ(At<int>(daemon.bytes(), 16), 250000);
    EXPECT_EQ(At<unsigned>(daemon.bytes(), 52), 250000000u);
}

// A packet stamped 90 ms later after its second than the line's usual (the host was busy) would
// hand the daemon, or the clock, a time 90 ms off: through the system's own road it gives no
// sample and sets no clock, and is counted; the next punctual one gives both.
TEST_F(Feed, APacketLateAmongPunctualOnesGivesNoSampleAndSetsNoClock) {
    // GPS time, 18 s ahead: its seconds field says 10, which brings the clock's correction.
    const long long second = kReceiverSeconds - 18;
    const std::vector<BYTE> line = wire::Frame(WirePrimary(PrimaryForUtcSecond(second)));
    const SYSTEMTIME named = skv::clock::FromMillis(second * 1000);
    ULONGLONG delivered = 0;
    for (bool feed : {true, false}) {
        SCOPED_TRACE(feed ? "feeding a daemon" : "keeping the clock itself");
        std::optional<ShmUnit> daemon;
        if (feed) {
            daemon.emplace(0600);
            ASSERT_TRUE(daemon->ok());
        }
        skv::refclock::UseUnit(feed ? daemon->unit() : -1);  // and no delays held
        SYSTEMTIME anHourBefore = kReceiverTime;
        anHourBefore.wHour = 7;
        skv::testing::UseVirtualClock(anHourBefore, true);  // a set is due at second 10
        TrustedReceiver trusted;
        // Both name the same second, the second one read 90 ms after the first.
        BYTE punctual[256], late[256];
        ASSERT_EQ(ReadLive(line.data(), line.size(), punctual), line.size());
        SleepMs(90);
        ASSERT_EQ(ReadLive(line.data(), line.size(), late), line.size());
        // The line's usual delay: that of the first, forty times over.
        for (int i = 0; i < 40; ++i) ASSERT_TRUE(ReportReceiverTime(port_, delivered, &named, TRUE));
        const int samples = feed ? SampleCount(*daemon) : 0;

        auto decode = [&](BYTE* bytes, ULONGLONG first) {
            g_hPort.store(port_);
            g_hMainWnd = nullptr;  // no window: the send returns at once
            g_framedBytes = first;  // as the port counted them
            PacketFramer framer;
            ResetFramer(&framer);
            FeedFramerBytes(&framer, bytes, static_cast<DWORD>(line.size()));
            g_hPort.store(nullptr);
        };
        decode(late, delivered + line.size());
        if (feed) {
            EXPECT_EQ(SampleCount(*daemon), samples) << "the late one was fed";
        }
        EXPECT_EQ(skv::testing::VirtualClockSetCount(), 0) << "the late one set the clock";
        EXPECT_EQ(skv::refclock::CurrentArrivalDelay().gated, 1u);

        decode(punctual, delivered);
        if (feed) {
            EXPECT_EQ(SampleCount(*daemon), samples + 2) << "the punctual one was not fed";
        }
        EXPECT_EQ(skv::testing::VirtualClockSetCount(), feed ? 0 : 1) << "while fed, the daemon keeps the clock";
        EXPECT_EQ(skv::refclock::CurrentArrivalDelay().gated, 1u);
        delivered += 2 * line.size();
    }
}

// Bytes that were queued before any reader looked, or that a read found behind a full buffer
// long after, have no known arrival: nothing is fed from them and the system learns as much.
TEST_F(Feed, BytesThatWaitedInTheKernelHaveNoArrival) {
    ShmUnit daemon(0600);
    ASSERT_TRUE(daemon.ok());
    skv::refclock::UseUnit(daemon.unit());
    ASSERT_TRUE(pty_.Send("queued", 6));
    SleepMs(20);
    ASSERT_EQ(Read(10, 2000), 6u);
    DWORD tick = 0;
    EXPECT_FALSE(GetArrivalTick(port_, 0, &tick));
    EXPECT_FALSE(ReportReceiverTime(port_, 0, &kReceiverTime, TRUE));
    EXPECT_EQ(SampleCount(daemon), 0);
    EXPECT_FALSE(skv::refclock::CurrentReceipt()) << "a stale packet became the receipt";

    // The next bytes come while the reader waits: known again.
    DWORD before = GetTickCount();
    ASSERT_EQ(ReadLive("live", 4), 4u);
    ASSERT_TRUE(GetArrivalTick(port_, 6, &tick));
    EXPECT_LT(tick - before, 5000u);
    EXPECT_TRUE(ReportReceiverTime(port_, 6, &kReceiverTime, TRUE));
    EXPECT_EQ(SampleCount(daemon), 2);
}

// A read that finds more than a second of line time at once, just after the reader began
// waiting, did not see those bytes come: the line could not have carried them meanwhile.
TEST_F(Feed, ABurstLongerThanASecondOfTheLineHasNoArrival) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(port_, &dcb));
    dcb.BaudRate = 1200;  // 256 bytes are over two seconds of this line
    ASSERT_TRUE(SetCommState(port_, &dcb));
    std::vector<BYTE> burst(256, 0x42);
    ASSERT_EQ(ReadLive(burst.data(), burst.size()), 256u);
    DWORD tick = 0;
    EXPECT_FALSE(GetArrivalTick(port_, 0, &tick)) << "a burst the line could not carry was taken as just come";
    EXPECT_FALSE(GetArrivalTick(port_, 255, &tick));

    // What the line can carry, as it comes, is known.
    ASSERT_EQ(ReadLive("live", 4), 4u);
    EXPECT_TRUE(GetArrivalTick(port_, 256, &tick));
}

}  // namespace
