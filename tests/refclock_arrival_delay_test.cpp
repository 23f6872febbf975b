// The ring of arrival delays and its median: the last ten minutes, at most the ring's size,
// known from 30 packets on, and nothing allocated per packet.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "allocation_counter.h"
#include "refclock/arrival_delay.h"

namespace {

using skv::refclock::ArrivalDelay;
using skv::refclock::DelayRing;

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kMs = 1'000'000;

TEST(DelayRing, TheMedianOfWhatIsHeld) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> delaysMs;
        std::uint32_t packets;
        bool known;
        double median;
    };
    std::vector<std::int64_t> thirty(30, 30), mixed;
    for (int i = 0; i < 31; ++i) mixed.push_back(i % 2 ? 250 : 30);  // 16 of 30 ms, 15 of 250 ms
    std::vector<std::int64_t> even = mixed;
    even.push_back(250);  // 16 and 16: between the two middle ones
    const Case cases[] = {
        {"none", {}, 0, false, 0},
        {"one", {7}, 1, false, 0.007},
        {"too few", std::vector<std::int64_t>(29, 30), 29, false, 0.030},
        {"thirty", thirty, 30, true, 0.030},
        {"odd count, unsorted", mixed, 31, true, 0.030},
        {"even count", even, 32, true, 0.140},
        {"negative: a host clock ahead", {-5, -3, -4}, 3, false, -0.004},
    };
    for (const Case& c : cases) {
        DelayRing ring;
        std::int64_t at = 100 * kSecond;
        for (std::int64_t d : c.delaysMs) ring.Add(d * kMs, at += kSecond);
        ArrivalDelay figure = ring.Median(at);
        EXPECT_EQ(figure.packets, c.packets) << c.name;
        EXPECT_EQ(figure.known, c.known) << c.name;
        EXPECT_NEAR(figure.medianSeconds, c.median, 1e-12) << c.name;
    }
}

// A packet a second for 20 minutes: only the last 10 count, and the median follows a change
// once the new delay has more than half of them.
TEST(DelayRing, TenMinutesAgeOut) {
    DelayRing ring;
    std::int64_t t = 0;
    for (int i = 0; i < 600; ++i) ring.Add(30 * kMs, t += kSecond);
    EXPECT_EQ(ring.Median(t).packets, 600u);
    for (int i = 0; i < 299; ++i) ring.Add(250 * kMs, t += kSecond);
    EXPECT_NEAR(ring.Median(t).medianSeconds, 0.030, 1e-12) << "the new delay has 299 of 600";
    for (int i = 0; i < 2; ++i) ring.Add(250 * kMs, t += kSecond);
    EXPECT_NEAR(ring.Median(t).medianSeconds, 0.250, 1e-12) << "and now 301";
    EXPECT_EQ(ring.Median(t).packets, 600u);

    // Nothing new for a while: the oldest go first, exactly ten minutes after they came.
    EXPECT_EQ(ring.Median(t + 10 * 60 * kSecond - 1).packets, 1u);
    EXPECT_EQ(ring.Median(t + 10 * 60 * kSecond).packets, 0u);
    EXPECT_FALSE(ring.Median(t + 10 * 60 * kSecond).known);
}

TEST(DelayRing, AFastLineKeepsTheNewestTheRingHolds) {
    DelayRing ring;
    std::int64_t t = 0;
    for (std::size_t i = 0; i < DelayRing::kCapacity; ++i) ring.Add(900 * kMs, t += kMs);
    for (std::size_t i = 0; i < DelayRing::kCapacity / 2 + 1; ++i) ring.Add(40 * kMs, t += kMs);
    ArrivalDelay figure = ring.Median(t);
    EXPECT_EQ(figure.packets, DelayRing::kCapacity);
    EXPECT_NEAR(figure.medianSeconds, 0.040, 1e-12);
    ring.Clear();
    EXPECT_EQ(ring.Median(t).packets, 0u);
}

TEST(DelayRing, NotingAPacketAllocatesNothing) {
    DelayRing ring;
    AllocationCounter counter;
    for (int i = 0; i < 3000; ++i) ring.Add(i, i);
    EXPECT_EQ(counter.Count(), 0);
}

}  // namespace
