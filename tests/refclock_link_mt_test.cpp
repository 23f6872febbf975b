// The receiver's time reaches the time daemon with the arrival of its packet's first byte, as
// the reader thread frames a paced line.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>

#include "clock/clock.h"
#include "link/link.h"
#include "platform.h"
#include "platform_testing.h"
#include "pseudo_terminal.h"
#include "paced_receiver.h"
#include "refclock/feed.h"
#include "shm_unit.h"

namespace {

double Seconds(const timespec& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9; }

TEST(TimeDaemonFeed, SamplesCarryTheFirstBytesArrivalNotTheReadsEnd) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok());
    ShmUnit daemon(0600);
    ASSERT_TRUE(daemon.ok());
    skv::testing::SetPortPath(1, pty.path());
    skv::testing::UseVirtualClock(SYSTEMTIME{2027, 1, 5, 15, 8, 30, 10, 0}, true);
    skv::refclock::UseUnit(daemon.unit());
    g_statusSeen = FALSE;
    g_hPort.store(nullptr);
    g_stopReader.store(0);
    ASSERT_EQ(OpenReceiverPort(nullptr), 1);  // no window: each send returns at once

    PacedReceiver rx([&](const BYTE* bytes, size_t n) { return pty.Send(bytes, n); });
    // Another report first, in the same burst: 40 ms of bytes the read starts with.
    rx.SetLead(wire::Frame(std::vector<BYTE>(36, 0x46)));
    rx.Start();
    std::map<long long, skv::refclock::Receipt> receipts;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (receipts.size() < 4 && std::chrono::steady_clock::now() < until) {
        if (auto r = skv::refclock::CurrentReceipt()) receipts[r->receiver.tv_sec] = *r;
        SleepMs(10);
    }
    rx.Stop();
    StopReceiver();
    const skv::refclock::FeedState feed = skv::refclock::CurrentFeedState();
    skv::refclock::UseUnit(-1);

    ASSERT_GE(receipts.size(), 4u);
    int checked = 0;
    for (const PacedReceiver::Sent& s : rx.sent()) {
        auto it = receipts.find(s.second);
        if (it == receipts.end()) continue;
        ++checked;
        // The read began with the other report, 40 ms of bytes before the primary's first, and
        // cannot have ended before the burst's last byte was written: the stamp lies between.
        const double received = Seconds(it->second.received);
        EXPECT_GE(received, s.at) << s.second << ": stamped before the primary's first byte was written";
        EXPECT_LT(received, s.end) << s.second << ": stamped at the read's end, " << (s.end - s.at) * 1e3
                                   << " ms of bytes after the first";
    }
    EXPECT_GE(checked, 4);
    // The first primary came before any status; the later ones were trusted and written.
    EXPECT_FALSE(receipts.begin()->second.trusted);
    EXPECT_TRUE(receipts.rbegin()->second.trusted);
    long long count = 0, clockSeconds = 0;
    std::memcpy(&count, daemon.bytes() + 4, 4);
    std::memcpy(&clockSeconds, daemon.bytes() + 8, 8);
    EXPECT_GE(count, 2 * 3);
    EXPECT_GE(clockSeconds, receipts.begin()->first + 1);
    // A paced line's packets all come in as the reader waits: every trusted one is fed.
    size_t trusted = 0;
    for (const auto& [second, r] : receipts) trusted += r.trusted ? 1 : 0;
    EXPECT_EQ(feed.samples, trusted);
    EXPECT_EQ(count, static_cast<long long>(2 * trusted));
}

}  // namespace
