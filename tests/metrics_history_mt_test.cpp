// The history between threads: the log's reload putting seconds back while live packets arrive,
// and a reader woken by the change.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "metrics/history.h"
#include "platform.h"

namespace {

using skv::metrics::History;
using skv::metrics::Sample;

constexpr std::uint32_t kStart = 1'800'000'000;  // 2027-01-15T08:00:00Z
constexpr std::uint32_t kRestored = 20'000, kLive = 2'000;

RECEIVERSTATE Primary(std::uint32_t t) {
    RECEIVERSTATE s{};
    s.uKind = RS_PRIMARY;
    s.wYear = 2027, s.bMonth = 1, s.bDay = static_cast<BYTE>(15 + (t - kStart + 8 * 3600) / 86400);
    const std::uint32_t inDay = (t - kStart + 8 * 3600) % 86400;
    s.bHours = static_cast<BYTE>(inDay / 3600), s.bMinutes = static_cast<BYTE>(inDay / 60 % 60);
    s.bSeconds = static_cast<BYTE>(inDay % 60);
    s.fUtc = TRUE;
    s.llUtcSecond = t;
    return s;
}

TEST(HistoryThreads, TheReloadAndLivePacketsMakeOneHistoryAndLiveWins) {
    History history(kRestored + kLive);
    // The log holds the whole span, the live ones included: a restart overlapping its own log.
    std::vector<Sample> log(kRestored + kLive);
    for (std::uint32_t i = 0; i < log.size(); ++i) {
        log[i].t = kStart + i;
        log[i].ppsNs = -1.0f;
        log[i].flags = Sample::kConnected | Sample::kOscillator | Sample::kAlarms;
    }
    std::atomic<bool> go{false};
    std::thread reload([&] {
        while (!go.load()) std::this_thread::yield();
        history.SetLoading(true);
        for (std::size_t at = 0; at < log.size(); at += 1000)
            history.Restore(std::span<const Sample>(log).subspan(at, std::min<std::size_t>(1000, log.size() - at)));
        history.SetLoading(false);
    });
    go = true;
    RECEIVERSTATE supplemental{};
    supplemental.uKind = RS_SUPPLEMENTAL;
    supplemental.flPpsOffsetNs = 1.0f;
    for (std::uint32_t i = kRestored; i < kRestored + kLive; ++i) {
        history.Record(Primary(kStart + i));
        history.Record(supplemental);
    }
    reload.join();
    EXPECT_FALSE(history.Loading());

    std::vector<Sample> got;
    history.Copy(0, got);
    ASSERT_EQ(got.size(), log.size()) << "every second once";
    for (std::uint32_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].t, kStart + i);
        const bool live = i >= kRestored;
        ASSERT_EQ(got[i].Restored(), !live) << i;
        // A live second the reload reached first is the live one once its packets came.
        ASSERT_EQ(got[i].ppsNs, live ? 1.0f : -1.0f) << i;
    }
}

TEST(HistoryThreads, AWaitingReaderWakesWhenASecondIsWritten) {
    History history(16);
    const std::uint64_t seen = history.Changes();
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        history.Record(Primary(kStart));
    });
    // Woken well before the time-out, which is only the test's guard.
    EXPECT_NE(history.WaitForChange(seen, std::chrono::seconds(30)), seen);
    writer.join();
}

}  // namespace
