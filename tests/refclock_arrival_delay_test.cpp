// The ring of arrival delays and its median: the last ten minutes, at most the ring's size,
// known from 30 packets on, nothing allocated per packet; the gate on packets far from the
// median, and the spread around it.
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
    for (int i = 0; i < 3000; ++i) ring.Admit(i % 7 * kMs, i);  // judged against a full ring
    EXPECT_EQ(counter.Count(), 0);
}

constexpr std::int64_t kUs = 1'000;

// Delays spread evenly over 20 to 40 ms, in microseconds: a median of 30 ms and a median
// absolute deviation of 5 ms.
std::vector<std::int64_t> Wandering() {
    std::vector<std::int64_t> us;
    for (int i = 0; i <= 20; ++i) us.push_back((20 + i * 13 % 21) * 1000);
    return us;
}

// Once 30 delays are held, one further from their median than 5 ms, or than five median
// absolute deviations when that is more, is held back; either way it joins the ring.
TEST(DelayRing, TheGateHoldsBackWhatLiesFarFromTheUsualDelay) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> usualUs;  // repeated to make `count`
        std::size_t count;
        std::int64_t nextUs;
        bool admitted;
    };
    const Case cases[] = {
        {"steady, the next 90 ms late", {30000}, 40, 120000, false},
        {"steady, the next 90 ms early", {30000}, 40, -60000, false},
        {"steady, the next 5 ms off", {30000}, 40, 35000, true},
        {"steady, the next just past 5 ms", {30000}, 40, 35001, false},
        {"steady, the next just past 5 ms early", {30000}, 40, 24999, false},
        {"wandering over 20 ms: 25 ms off", Wandering(), 42, 55000, true},
        {"wandering over 20 ms: past 25 ms", Wandering(), 42, 55001, false},
        {"wandering over 20 ms: past 25 ms early", Wandering(), 42, 4999, false},
        {"29 delays are too few to judge", {30000}, 29, 1000000, true},
        {"30 are enough", {30000}, 30, 1000000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DelayRing ring;
        std::int64_t at = 0;
        for (std::size_t i = 0; i < c.count; ++i) ASSERT_TRUE(ring.Admit(c.usualUs[i % c.usualUs.size()] * kUs, at += kSecond));
        EXPECT_EQ(ring.Admit(c.nextUs * kUs, at += kSecond), c.admitted);
        ArrivalDelay figure = ring.Median(at);
        EXPECT_EQ(figure.gated, c.admitted ? 0u : 1u);
        EXPECT_EQ(figure.packets, c.count + 1) << "held back, but held";
    }
}

// A lasting change of the line's delay is held back only until it is the usual one: a packet a
// second, ten minutes of 30 ms, then 250 ms from then on.
TEST(DelayRing, ALastingChangeIsTakenOnceItHasTheMajority) {
    DelayRing ring;
    std::int64_t t = 0;
    for (int i = 0; i < 600; ++i) ASSERT_TRUE(ring.Admit(30 * kMs, t += kSecond));
    int held = 0;
    while (!ring.Admit(250 * kMs, t += kSecond)) ++held;
    EXPECT_EQ(held, 300) << "until the new delay has more than half of the last ten minutes";
    EXPECT_EQ(ring.Median(t).gated, 300u);
    EXPECT_TRUE(ring.Admit(250 * kMs, t += kSecond));
}

// The host's clock stepped (a daemon's step, the monitor's own setting, a leap second): every
// delay after it is off by the step, and so, read as the clock is now, is every one before it.
TEST(DelayRing, AStepOfTheHostsClockHoldsNothingBack) {
    DelayRing ring;
    const std::int64_t base = 1'799'000'000 * kSecond;  // real time minus monotonic time
    std::int64_t t = 0;
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(ring.Admit(30 * kMs, t += kSecond, base));
    const std::int64_t stepped = base + 2 * kSecond;
    EXPECT_TRUE(ring.Admit(2030 * kMs, t += kSecond, stepped));
    EXPECT_NEAR(ring.Median(t, stepped).medianSeconds, 2.030, 1e-12);
    EXPECT_EQ(ring.Median(t, stepped).gated, 0u);
    EXPECT_FALSE(ring.Admit(2030 * kMs, t += kSecond, base)) << "the same delay without the step is far off";
}

// How far the delays lie from their median, over the same ten minutes, and how far the gate
// lets the next one lie: the floor while they hardly wander.
TEST(DelayRing, TheSpreadAroundTheMedian) {
    DelayRing ring;
    std::int64_t t = 0;
    for (int i = 0; i < 90; ++i) ring.Add(30 * kMs, t += kSecond);
    for (int i = 0; i < 5; ++i) ring.Add(31 * kMs, t += kSecond);
    for (int i = 0; i < 5; ++i) ring.Add(40 * kMs, t += kSecond);
    ArrivalDelay figure = ring.Median(t);
    EXPECT_NEAR(figure.medianSeconds, 0.030, 1e-12);
    EXPECT_NEAR(figure.spreadP95Seconds, 0.001, 1e-12) << "95 of the 100 lie within 1 ms";
    EXPECT_NEAR(figure.spreadMaxSeconds, 0.010, 1e-12);
    EXPECT_NEAR(figure.gateSeconds, 0.005, 1e-12);

    DelayRing wandering;
    const std::vector<std::int64_t> us = Wandering();
    for (std::size_t i = 0; i < 42; ++i) wandering.Add(us[i % us.size()] * kUs, t += kSecond);
    figure = wandering.Median(t);
    EXPECT_NEAR(figure.medianSeconds, 0.030, 1e-12);
    EXPECT_NEAR(figure.spreadP95Seconds, 0.010, 1e-12);
    EXPECT_NEAR(figure.spreadMaxSeconds, 0.010, 1e-12);
    EXPECT_NEAR(figure.gateSeconds, 0.025, 1e-12) << "five deviations of 5 ms";
}

}  // namespace
