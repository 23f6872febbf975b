// The four deviations of the PPS offset and their confidence intervals: the published values of
// a small data set, the textbook sums done the slow way, gaps that split the series, the three
// common noises at the level their definitions give, and the chi-square quantiles behind them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "app/app.h"
#include "json_arrays.h"
#include "web/chi_square.h"
#include "web/stability.h"
#include "web/web_data.h"

namespace {

using skv::metrics::Deviation;
using skv::metrics::PhaseSeries;
using skv::metrics::Sample;
using skv::metrics::Stability;

constexpr std::uint32_t kStart = 1'800'000'000;

Sample At(std::uint32_t t, float ppsNs, std::uint8_t mode = 0) {
    Sample s;
    s.t = t;
    s.ppsNs = ppsNs;
    s.mode = mode;
    s.flags = Sample::kConnected | Sample::kOscillator;
    return s;
}

std::vector<Sample> Series(const std::vector<double>& phaseNs) {
    std::vector<Sample> samples;
    for (std::size_t i = 0; i < phaseNs.size(); ++i) samples.push_back(At(kStart + static_cast<std::uint32_t>(i), static_cast<float>(phaseNs[i])));
    return samples;
}

Stability Of(const std::vector<Sample>& samples, std::uint64_t fewest = skv::metrics::kFewestTerms, bool locked = false) {
    // Which modes are locked, as the monitor's window hands them over.
    PublishDisciplineModes();
    PhaseSeries series;
    series.Append(samples, locked);
    Stability s;
    ComputeStability(series, s, fewest);
    return s;
}

TEST(ChiSquare, QuantilesMatchTheTables) {
    struct Case {
        double p, dof, x;
    } cases[] = {
        {0.95, 1, 3.841459},     {0.05, 1, 0.00393214},   {0.975, 10, 20.48318}, {0.025, 10, 3.246973},
        {0.95, 100, 124.3421},   {0.05, 100, 77.92947},   {0.99, 5, 15.08627},   {0.01, 5, 0.5542981},
        {0.5, 2, 1.386294},      {0.9, 30, 40.25602},     {0.1, 30, 20.59923},   {0.995, 3, 12.83816},
        {0.682689492, 1, 1.0},  // within one standard deviation of a normal, squared
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "p " << c.p << " dof " << c.dof);
        EXPECT_NEAR(skv::metrics::ChiSquareQuantile(c.p, c.dof), c.x, 1e-6 * c.x + 1e-9);
    }
    // Two degrees of freedom have a closed form, fractional ones lie between their neighbours,
    // many tend to a normal.
    for (double p : {0.01, 0.158655, 0.5, 0.841345, 0.99})
        EXPECT_NEAR(skv::metrics::ChiSquareQuantile(p, 2), -2 * std::log(1 - p), 1e-9) << p;
    EXPECT_LT(skv::metrics::ChiSquareQuantile(0.3, 4), skv::metrics::ChiSquareQuantile(0.3, 4.5));
    EXPECT_LT(skv::metrics::ChiSquareQuantile(0.3, 4.5), skv::metrics::ChiSquareQuantile(0.3, 5));
    const double dof = 1e6;
    EXPECT_NEAR(skv::metrics::ChiSquareQuantile(0.841345, dof), dof + std::sqrt(2 * dof), 2.0);
    for (auto [p, dof2] : {std::pair{0.0, 3.0}, {1.0, 3.0}, {0.5, 0.0}, {0.5, -1.0}, {NAN, 3.0}})
        EXPECT_TRUE(std::isnan(skv::metrics::ChiSquareQuantile(p, dof2))) << p << " " << dof2;
}

// The small frequency data set whose deviations are published (its values are the frequency
// averages, tau0 = 1), taken to phase.
TEST(Stability, ThePublishedValuesOfTheSmallDataSet) {
    const double y[] = {892, 809, 823, 798, 671, 644, 883, 903, 677};
    std::vector<double> x = {0};
    for (double v : y) x.push_back(x.back() + v);
    const Stability s = Of(Series(x), 1);
    ASSERT_GE(s.tauSeconds.size(), 2u);
    // In units of the data: ns of phase over a tau of 1 s is 1e-9.
    EXPECT_NEAR(s.adev.value[0] * 1e9, 91.22945, 1e-5);
    EXPECT_NEAR(s.adev.value[1] * 1e9, 85.95287, 1e-5);
    EXPECT_NEAR(s.mdev.value[0] * 1e9, 91.22945, 1e-5);
    EXPECT_NEAR(s.mdev.value[1] * 1e9, 74.78849, 1e-5);
    EXPECT_NEAR(s.tdev.value[0] * 1e9, 52.67135, 1e-5);  // seconds of phase
    EXPECT_NEAR(s.tdev.value[1] * 1e9, 86.35831, 1e-5);
    EXPECT_NEAR(s.hdev.value[0] * 1e9, 70.80607, 1e-5);
    EXPECT_NEAR(s.hdev.value[1] * 1e9, 85.61487, 1e-5);
}

// The textbook sums, term by term, over each run of the series on its own.
struct Direct {
    std::vector<std::vector<double>> runs;

    template <class Term>
    double Mean(std::size_t span, Term term, std::uint64_t& count) const {
        double sum = 0;
        count = 0;
        for (const auto& x : runs)
            for (std::size_t i = 0; i + span <= x.size(); ++i, ++count) sum += term(x, i);
        return count ? sum / static_cast<double>(count) : NAN;
    }
    double Adev(std::size_t m) const {
        std::uint64_t n;
        const double mean = Mean(2 * m + 1, [&](const std::vector<double>& x, std::size_t i) {
            const double d = x[i + 2 * m] - 2 * x[i + m] + x[i];
            return d * d;
        }, n);
        return std::sqrt(mean / (2.0 * m * m)) * 1e-9;
    }
    double Mdev(std::size_t m) const {
        std::uint64_t n;
        const double mean = Mean(3 * m, [&](const std::vector<double>& x, std::size_t j) {
            double inner = 0;
            for (std::size_t i = j; i < j + m; ++i) inner += x[i + 2 * m] - 2 * x[i + m] + x[i];
            return inner * inner;
        }, n);
        return std::sqrt(mean / (2.0 * m * m * m * m)) * 1e-9;
    }
    double Hdev(std::size_t m) const {
        std::uint64_t n;
        const double mean = Mean(3 * m + 1, [&](const std::vector<double>& x, std::size_t i) {
            const double h = x[i + 3 * m] - 3 * x[i + 2 * m] + 3 * x[i + m] - x[i];
            return h * h;
        }, n);
        return std::sqrt(mean / (6.0 * m * m)) * 1e-9;
    }
};

TEST(Stability, TheSumsAreTheTextbooksOverEachRun) {
    // A random walk of phase with a drift, cut by a gap, a silence and a value that is no number.
    std::mt19937_64 random(11);
    std::normal_distribution<double> noise(0, 3);
    Direct direct;
    std::vector<Sample> samples;
    std::uint32_t t = kStart;
    for (std::size_t length : {1500u, 40u, 2100u}) {
        std::vector<double> run;
        double x = 100;
        for (std::size_t i = 0; i < length; ++i, ++t) {
            x += 0.25 + noise(random);
            run.push_back(static_cast<float>(x));
            samples.push_back(At(t, static_cast<float>(x)));
        }
        direct.runs.push_back(run);
        samples.push_back(At(t++, NAN));
    }
    const Stability s = Of(samples);
    ASSERT_EQ(s.tauSeconds.size(), 11u) << "while a run of 2100 has eight terms";
    for (std::size_t k = 0; k < s.tauSeconds.size(); ++k) {
        const std::size_t m = std::size_t{1} << k;
        SCOPED_TRACE(m);
        EXPECT_NEAR(s.adev.value[k], direct.Adev(m), 1e-9 * direct.Adev(m));
        if (std::isnan(direct.Mdev(m))) {
            EXPECT_TRUE(std::isnan(s.mdev.value[k]));
            EXPECT_TRUE(std::isnan(s.tdev.value[k]));
        } else {
            EXPECT_NEAR(s.mdev.value[k], direct.Mdev(m), 1e-9 * direct.Mdev(m));
            EXPECT_NEAR(s.tdev.value[k], m / std::sqrt(3.0) * direct.Mdev(m), 1e-9 * m * direct.Mdev(m));
        }
        if (std::isnan(direct.Hdev(m))) {
            EXPECT_TRUE(std::isnan(s.hdev.value[k]));
        } else {
            EXPECT_NEAR(s.hdev.value[k], direct.Hdev(m), 1e-9 * direct.Hdev(m));
        }
        for (const Deviation* d : {&s.adev, &s.mdev, &s.tdev, &s.hdev}) {
            if (std::isnan(d->value[k])) continue;
            EXPECT_LT(d->lo[k], d->value[k]);
            EXPECT_GT(d->hi[k], d->value[k]);
        }
    }
    // Terms at tau 1024: only the run of 2100 has any.
    EXPECT_EQ(s.terms[10], 2100u - 2048u);
}

TEST(Stability, GapsSplitTheSeriesAndNoTermSpansOne) {
    // Two runs of a steady frequency (a phase ramp) with a step of a microsecond between them:
    // each run alone has no difference at all; one term across the gap would.
    auto runs = [](std::vector<Sample> between, std::uint32_t resume) {
        std::vector<Sample> samples;
        for (std::uint32_t i = 0; i < 40; ++i) samples.push_back(At(kStart + i, 0.5f * static_cast<float>(i)));
        samples.insert(samples.end(), between.begin(), between.end());
        for (std::uint32_t i = 0; i < 80; ++i) samples.push_back(At(resume + i, 1000.0f + 0.5f * static_cast<float>(i)));
        return samples;
    };
    Sample silent = At(kStart + 40, 0);
    silent.flags = 0;
    Sample valueless = At(kStart + 40, 0);
    valueless.flags = Sample::kConnected;
    struct Case {
        const char* name;
        std::vector<Sample> samples;
        bool locked = false;
    };
    const Case cases[] = {
        {"missing seconds", runs({}, kStart + 400)},
        {"a no contact mark", runs({silent}, kStart + 41)},
        {"a sample without values", runs({valueless}, kStart + 41)},
        {"a value that is not a number", runs({At(kStart + 40, NAN)}, kStart + 41)},
        {"a second back in time", runs({}, kStart - 100)},
        {"a second in holdover, locked only", runs({At(kStart + 40, 0, 2)}, kStart + 41), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Stability s = Of(c.samples, skv::metrics::kFewestTerms, c.locked);
        // Runs of 40 and 80: 38 + 78 terms at tau 1, ..., 8 + 48 at 16, 0 + 16 at 32.
        ASSERT_EQ(s.tauSeconds, (std::vector<double>{1, 2, 4, 8, 16, 32}));
        EXPECT_EQ(s.terms, (std::vector<std::uint64_t>{116, 112, 104, 88, 56, 16}));
        for (const Deviation* d : {&s.adev, &s.mdev, &s.hdev})
            for (double value : d->value)
                if (!std::isnan(value)) {
                    EXPECT_LT(value, 1e-15);
                }
    }
    // The same seconds all locked and in a row: one run, whose ramp has no difference either.
    const Stability whole = Of(runs({At(kStart + 40, 20.0f)}, kStart + 41), skv::metrics::kFewestTerms, true);
    EXPECT_EQ(whole.terms.front(), 119u);
}

TEST(Stability, PiecesOfTheHistoryMakeTheSameSeries) {
    std::vector<Sample> samples;
    for (std::uint32_t i = 0; i < 500; ++i)
        if (i % 97 != 50) samples.push_back(At(kStart + i, static_cast<float>(i % 7)));
    PhaseSeries whole, pieces;
    whole.Append(samples, false);
    for (std::size_t at = 0; at < samples.size(); at += 33)
        pieces.Append(std::span<const Sample>(samples).subspan(at, std::min<std::size_t>(33, samples.size() - at)), false);
    EXPECT_EQ(pieces.ns, whole.ns);
    EXPECT_EQ(pieces.starts, whole.starts);
    EXPECT_EQ(whole.Runs(), 6u);
}

// E[estimate] for a filter h applied to the phase, for each noise: white phase (x white), white
// frequency (x a sum of white y) and random-walk frequency (y a sum of white w). Each is the sum
// of squares of the filter's coefficients on the white driving noise.
double Expected(const std::vector<double>& h, int alpha) {
    std::vector<double> c = h;
    for (int integrations = 0; integrations < (alpha == 2 ? 0 : alpha == 0 ? 1 : 2); ++integrations) {
        // x_n = sum of the driving values before n: a driving value at k meets every h_n, n > k.
        std::vector<double> tail(c.size(), 0);
        double sum = 0;
        for (std::size_t k = c.size(); k-- > 0;) {
            tail[k] = sum;
            sum += c[k];
        }
        c = tail;
    }
    double e = 0;
    for (double v : c) e += v * v;
    return e;
}

struct Theory {
    double adev, mdev, tdev, hdev;
};

Theory TheoryAt(std::size_t m, int alpha, double sigma) {
    std::vector<double> allan(2 * m + 1, 0), modified(3 * m, 0), hadamard(3 * m + 1, 0);
    allan[0] = 1, allan[m] = -2, allan[2 * m] = 1;
    for (std::size_t j = 0; j < m; ++j) modified[j] += 1, modified[j + m] -= 2, modified[j + 2 * m] += 1;
    hadamard[0] = -1, hadamard[m] = 3, hadamard[2 * m] = -3, hadamard[3 * m] = 1;
    const double tau = static_cast<double>(m), s2 = sigma * sigma * 1e-18;
    const double mdev = std::sqrt(s2 * Expected(modified, alpha) / (2 * tau * tau * tau * tau));
    return {std::sqrt(s2 * Expected(allan, alpha) / (2 * tau * tau)), mdev, tau / std::sqrt(3.0) * mdev,
            std::sqrt(s2 * Expected(hadamard, alpha) / (6 * tau * tau))};
}

TEST(Stability, TheThreeNoisesAtTheirLevelsWithinTheirIntervals) {
    struct Noise {
        const char* name;
        int alpha;
        double sigma;  // ns: of the phase, of the frequency over a second, of its step
        std::size_t n;  // a random walk of frequency wanders far: kept where a float's steps are small
    } noises[] = {{"white phase", 2, 10, 1 << 17}, {"white frequency", 0, 1, 1 << 17}, {"random-walk frequency", -2, 0.01, 1 << 13}};
    std::size_t inside = 0, points = 0;
    for (const Noise& noise : noises) {
        SCOPED_TRACE(noise.name);
        std::mt19937_64 random(static_cast<std::uint64_t>(noise.alpha + 40));
        std::normal_distribution<double> white(0, noise.sigma);
        const std::size_t n = noise.n;
        std::vector<double> x(n);
        double y = 0, phase = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (noise.alpha == 2) {
                x[i] = white(random);
                continue;
            }
            x[i] = phase;
            y = noise.alpha == 0 ? white(random) : y + white(random);
            phase += y;
        }
        const Stability s = Of(Series(x));
        ASSERT_EQ(s.tauSeconds.back(), static_cast<double>(n / 4));
        std::size_t found = 0;
        for (std::size_t k = 0; k < s.tauSeconds.size(); ++k) {
            const std::size_t m = std::size_t{1} << k;
            SCOPED_TRACE(m);
            if (n / m >= 1000) found += s.alpha[k] == noise.alpha;
            const Theory theory = TheoryAt(m, noise.alpha, noise.sigma);
            const std::pair<const Deviation*, double> checks[] = {
                {&s.adev, theory.adev}, {&s.mdev, theory.mdev}, {&s.tdev, theory.tdev}, {&s.hdev, theory.hdev}};
            for (const auto& [d, expected] : checks) {
                if (std::isnan(d->value[k])) continue;
                // Within the 68 % interval about two times in three; far outside it never.
                const double ratio = std::log(expected / d->value[k]);
                EXPECT_LT(ratio, 4.5 * std::log(d->hi[k] / d->value[k])) << d->value[k] << " against " << expected;
                EXPECT_GT(ratio, 4.5 * std::log(d->lo[k] / d->value[k])) << d->value[k] << " against " << expected;
                inside += expected >= d->lo[k] && expected <= d->hi[k];
                ++points;
            }
        }
        EXPECT_GE(found, n >= (1 << 17) ? 6u : 3u) << "the noise told at the taus with a thousand points";
    }
    // Intervals of the right width hold the truth about two times in three.
    const double share = static_cast<double>(inside) / static_cast<double>(points);
    RecordProperty("inside", static_cast<int>(inside));
    RecordProperty("points", static_cast<int>(points));
    EXPECT_GT(share, 0.45) << inside << " of " << points;
    EXPECT_LT(share, 0.92) << inside << " of " << points;
}

// The degrees of freedom of the Allan deviation against the simple formulas for one run of N
// points (Howe, Allan and Barnes): approximations themselves, within about ten per cent.
TEST(Stability, TheAllanDegreesOfFreedomFollowTheSimpleFormulas) {
    const double n = 1 << 14;
    struct Noise {
        int alpha;
        std::function<double(double m)> edf;
    } noises[] = {
        {2, [&](double m) { return (n + 1) * (n - 2 * m) / (2 * (n - m)); }},
        {0, [&](double m) { return (3 * (n - 1) / (2 * m) - 2 * (n - 2) / n) * 4 * m * m / (4 * m * m + 5); }},
        {-2, [&](double m) { return (n - 2) / m * ((n - 1) * (n - 1) - 3 * m * (n - 1) + 4 * m * m) / ((n - 3) * (n - 3)); }},
    };
    for (const Noise& noise : noises) {
        SCOPED_TRACE(noise.alpha);
        std::mt19937_64 random(3);
        std::normal_distribution<double> white(0, 1);
        std::vector<double> x(static_cast<std::size_t>(n));
        double y = 0, phase = 0;
        for (double& v : x) {
            if (noise.alpha == 2) {
                v = white(random);
                continue;
            }
            v = phase;
            y = noise.alpha == 0 ? white(random) : y + white(random);
            phase += y;
        }
        const Stability s = Of(Series(x));
        for (std::size_t k = 0; k + 3 < s.tauSeconds.size(); ++k) {
            SCOPED_TRACE(s.tauSeconds[k]);
            if (s.alpha[k] != noise.alpha) continue;
            const double expected = noise.edf(s.tauSeconds[k]);
            EXPECT_NEAR(s.adev.edf[k], expected, 0.15 * expected);
        }
    }
}

TEST(StabilityJson, EveryArrayAlongTauWithNullWhereNone) {
    std::vector<double> x;
    for (int i = 0; i < 40; ++i) x.push_back(i % 2);
    const Stability s = Of(Series(x));
    std::string text;
    skv::metrics::AppendStabilityJson(text, s);
    const json::Arrays arrays = json::ReadArrays(text);
    ASSERT_EQ(arrays.at("tau_seconds"), (std::vector<std::string>{"1", "2", "4", "8", "16"}));
    EXPECT_EQ(arrays.at("n"), (std::vector<std::string>{"38", "36", "32", "24", "8"}));
    for (const char* key : {"adev", "mdev", "tdev", "hdev", "adev_lo", "adev_hi", "mdev_lo", "mdev_hi", "tdev_lo", "tdev_hi",
                            "hdev_lo", "hdev_hi"})
        EXPECT_EQ(arrays.at(key).size(), 5u) << key;
    // Tau 16: 40 - 48 + 1 terms of the modified deviation, 40 - 48 of the Hadamard: none.
    EXPECT_EQ(arrays.at("mdev").back(), "null");
    EXPECT_EQ(arrays.at("hdev_hi").back(), "null");
    EXPECT_NE(arrays.at("adev").back(), "null");
    EXPECT_NEAR(std::strtod(arrays.at("adev").front().c_str(), nullptr), std::sqrt(2.0) * 1e-9, 1e-18);
}

}  // namespace
