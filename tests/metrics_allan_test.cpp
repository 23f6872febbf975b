// The overlapping Allan deviation of the PPS offset: white phase noise of a known size, exact
// small series, gaps that split the series, and a history whose ring has wrapped.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "json_arrays.h"
#include "metrics/allan.h"
#include "metrics/web_data.h"

namespace {

using skv::metrics::AllanDeviation;
using skv::metrics::Sample;

constexpr std::uint32_t kStart = 1'800'000'000;

Sample At(std::uint32_t t, float ppsNs) {
    Sample s;
    s.t = t;
    s.ppsNs = ppsNs;
    s.flags = Sample::kConnected | Sample::kOscillator;
    return s;
}

AllanDeviation Of(const std::vector<Sample>& samples) {
    AllanDeviation adev;
    OverlappingAllanDeviation(samples, adev);
    return adev;
}

TEST(AllanDeviation, WhitePhaseNoiseGivesRootThreeSigmaOverTau) {
    const double sigma = 10.0;  // ns
    std::mt19937_64 random(21);
    std::normal_distribution<double> noise(0.0, sigma);
    std::vector<Sample> samples;
    for (std::uint32_t i = 0; i < 86'400; ++i) samples.push_back(At(kStart + i, static_cast<float>(noise(random))));
    const AllanDeviation adev = Of(samples);
    ASSERT_GE(adev.tauSeconds.size(), 5u);
    for (std::size_t k = 0; k < adev.tauSeconds.size(); ++k) {
        const double tau = adev.tauSeconds[k];
        EXPECT_EQ(tau, std::ldexp(1.0, static_cast<int>(k)));
        EXPECT_EQ(adev.terms[k], 86'400u - 2 * static_cast<std::uint64_t>(tau));
        if (tau <= 16) {
            const double expected = std::sqrt(3.0) * sigma * 1e-9 / tau;
            EXPECT_NEAR(adev.adev[k], expected, 0.15 * expected) << "tau " << tau;
        }
    }
    // While at least eight terms remain: 86400 - 2 * 32768 does, 86400 - 2 * 65536 does not.
    EXPECT_EQ(adev.tauSeconds.back(), 32768);
}

TEST(AllanDeviation, ExactForASeriesItCanBeWorkedOutFor) {
    // Phase alternating 0, 1 ns: every second difference at tau 1 is 2 ns, at tau 2 none.
    std::vector<Sample> samples;
    for (std::uint32_t i = 0; i < 20; ++i) samples.push_back(At(kStart + i, static_cast<float>(i % 2)));
    const AllanDeviation adev = Of(samples);
    ASSERT_EQ(adev.tauSeconds, (std::vector<double>{1, 2, 4}));
    EXPECT_EQ(adev.terms, (std::vector<std::uint64_t>{18, 16, 12}));
    EXPECT_NEAR(adev.adev[0], std::sqrt(2.0) * 1e-9, 1e-18);
    EXPECT_NEAR(adev.adev[1], 0, 1e-18);
    EXPECT_NEAR(adev.adev[2], 0, 1e-18);
    EXPECT_TRUE(Of({samples.begin(), samples.begin() + 9}).tauSeconds.empty()) << "seven terms at tau 1";
}

TEST(AllanDeviation, GapsSplitTheSeriesAndNoTermSpansOne) {
    // Two runs of a steady frequency (a phase ramp) with a step of a microsecond between them:
    // each run alone has no second difference at all; one term across the gap would.
    auto runs = [](std::vector<Sample> between, std::uint32_t resume) {
        std::vector<Sample> samples;
        for (std::uint32_t i = 0; i < 10; ++i) samples.push_back(At(kStart + i, 0.5f * static_cast<float>(i)));
        samples.insert(samples.end(), between.begin(), between.end());
        for (std::uint32_t i = 0; i < 20; ++i) samples.push_back(At(resume + i, 1000.0f + 0.5f * static_cast<float>(i)));
        return samples;
    };
    Sample silent = At(kStart + 10, 0);
    silent.flags = 0;
    Sample valueless = At(kStart + 10, 0);
    valueless.flags = Sample::kConnected;
    struct Case {
        const char* name;
        std::vector<Sample> samples;
    };
    const Case cases[] = {
        {"missing seconds", runs({}, kStart + 40)},
        {"a no contact mark", runs({silent}, kStart + 11)},
        {"a sample without values", runs({valueless}, kStart + 11)},
        {"a value that is not a number", runs({At(kStart + 10, NAN)}, kStart + 11)},
        {"the same second again", runs({}, kStart + 9)},
        {"a second back in time", runs({}, kStart - 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AllanDeviation adev = Of(c.samples);
        // Runs of 10 and 20: 8 + 18 terms at tau 1, 6 + 16 at 2, 2 + 12 at 4; 4 at 8 is too few.
        ASSERT_EQ(adev.tauSeconds, (std::vector<double>{1, 2, 4}));
        EXPECT_EQ(adev.terms, (std::vector<std::uint64_t>{26, 22, 14}));
        for (double value : adev.adev) EXPECT_LT(value, 1e-15);
    }
}

TEST(AllanDeviation, AWrappedRingIsStillOneRun) {
    skv::metrics::History history(100);
    for (long long i = 0; i < 250; ++i) {
        RECEIVERSTATE primary{};
        primary.uKind = RS_PRIMARY;
        primary.wYear = 2027, primary.bMonth = 1, primary.bDay = 15;
        primary.bHours = static_cast<BYTE>(i / 3600), primary.bMinutes = static_cast<BYTE>(i / 60 % 60);
        primary.bSeconds = static_cast<BYTE>(i % 60);
        primary.fUtc = TRUE;
        RECEIVERSTATE supplemental{};
        supplemental.uKind = RS_SUPPLEMENTAL;
        supplemental.flPpsOffsetNs = static_cast<float>(i % 2);
        history.Record(primary);
        history.Record(supplemental);
    }
    std::vector<Sample> samples;
    history.Copy(0, samples);
    const AllanDeviation adev = Of(samples);
    ASSERT_FALSE(adev.terms.empty());
    EXPECT_EQ(adev.terms[0], 98u) << "the ring's end is no gap";
    EXPECT_NEAR(adev.adev[0], std::sqrt(2.0) * 1e-9, 1e-18);

    std::string text;
    skv::metrics::AppendAllanJson(text, adev);
    const json::Arrays arrays = json::ReadArrays(text);
    EXPECT_EQ(arrays.at("tau_seconds").size(), adev.tauSeconds.size());
    EXPECT_EQ(arrays.at("adev").size(), adev.tauSeconds.size());
    EXPECT_EQ(arrays.at("n").front(), "98");
}

}  // namespace
