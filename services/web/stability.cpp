#include "web/stability.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "metrics/modes.h"
#include "web/chi_square.h"

namespace skv::metrics {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The probabilities of one standard deviation either side.
constexpr double kLowerTail = 0.158655253931457, kUpperTail = 0.841344746068543;
// The lag-1 autocorrelation needs this many decimated points to tell the noise.
constexpr std::size_t kFewestNoisePoints = 30;
// The degrees of freedom sum the covariances of terms this many tau past the filter's own span.
constexpr int kCovarianceTail = 3;
// Past this many lags a tau's covariances are taken at a smaller stride with the same span.
constexpr int kMostLags = 8192;

// The second difference of the phase at spacing m, at index i.
inline double Second(const float* x, std::size_t i, std::size_t m) {
    return (static_cast<double>(x[i + 2 * m]) - 2.0 * static_cast<double>(x[i + m])) + static_cast<double>(x[i]);
}

// Each estimator's terms in a run of n seconds.
std::uint64_t AllanTerms(std::size_t n, std::size_t m) { return n > 2 * m ? n - 2 * m : 0; }
std::uint64_t ModifiedTerms(std::size_t n, std::size_t m) { return n >= 3 * m ? n - 3 * m + 1 : 0; }
std::uint64_t HadamardTerms(std::size_t n, std::size_t m) { return n > 3 * m ? n - 3 * m : 0; }

struct Sums {
    double allan = 0, modified = 0, hadamard = 0;
    std::uint64_t allanTerms = 0, modifiedTerms = 0, hadamardTerms = 0;
};

// One pass over a run: the second differences d_i give the Allan sum, their sliding sum over m
// the modified one, and d_{i} - d_{i-m} (the third difference) the Hadamard one.
void AddRun(const float* x, std::size_t n, std::size_t m, Sums& sums) {
    if (n <= 2 * m) return;
    const std::size_t count = n - 2 * m;
    double window = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double d = Second(x, i, m);
        sums.allan += d * d;
        window += d;
        if (i >= m) {
            const double old = Second(x, i - m, m);
            window -= old;
            const double h = d - old;
            sums.hadamard += h * h;
        }
        if (i + 1 >= m) sums.modified += window * window;
    }
    sums.allanTerms += AllanTerms(n, m);
    sums.modifiedTerms += ModifiedTerms(n, m);
    sums.hadamardTerms += HadamardTerms(n, m);
}

// The noise at averaging factor m by the lag-1 autocorrelation (Riley and Greenhall): the phase
// decimated by m, differenced until its lag-1 autocorrelation r1 gives delta = r1 / (1 + r1)
// below 0.25 (at most twice); then alpha = 2 - 2 (delta + differences), rounded. Runs are
// decimated and differenced each on its own, the correlation pooled over them.
bool NoiseAt(const PhaseSeries& series, std::size_t m, int& alpha) {
    for (int differences = 0; differences <= 2; ++differences) {
        auto each = [&](auto visit) {
            for (std::size_t r = 0; r < series.Runs(); ++r) {
                const float* x = series.ns.data() + series.starts[r];
                const std::size_t points = (series.RunEnd(r) - series.starts[r] - 1) / m + 1;
                if (points <= static_cast<std::size_t>(differences)) continue;
                double previous = 0;
                for (std::size_t k = 0; k + differences < points; ++k) {
                    double z = x[k * m];
                    if (differences == 1) z = static_cast<double>(x[(k + 1) * m]) - z;
                    if (differences == 2) z = static_cast<double>(x[(k + 2) * m]) - 2.0 * x[(k + 1) * m] + z;
                    visit(z, k > 0, previous);
                    previous = z;
                }
            }
        };
        double sum = 0;
        std::size_t count = 0;
        each([&](double z, bool, double) {
            sum += z;
            ++count;
        });
        if (count < kFewestNoisePoints) return false;
        const double mean = sum / static_cast<double>(count);
        double lag0 = 0, lag1 = 0;
        each([&](double z, bool follows, double previous) {
            lag0 += (z - mean) * (z - mean);
            if (follows) lag1 += (z - mean) * (previous - mean);
        });
        const double r1 = lag0 > 0 ? lag1 / lag0 : 0;
        const double delta = r1 / (1 + r1);
        if (delta < 0.25 || differences == 2) {
            alpha = std::clamp(static_cast<int>(std::lround(2 - 2 * (delta + differences))), -2, 2);
            return true;
        }
    }
    return false;
}

// Greenhall's generalized autocovariance of power-law phase noise, up to a factor.
double Sw(double t, int alpha) {
    const double a = std::fabs(t);
    switch (alpha) {
    case 2:
        return -a;
    case 1:
        return a == 0 ? 0 : a * a * std::log(a);
    case 0:
        return a * a * a;
    case -1:
        return a == 0 ? 0 : -a * a * a * a * std::log(a);
    default:
        return -a * a * a * a * a;
    }
}

// The equivalent degrees of freedom (Greenhall and Riley, "Uncertainty of stability variances
// based on finite differences", 2003): for an estimator that averages M squared filter outputs
// z_j, 1/edf = sum over lags |j| < M of (1 - |j|/M) R(j)^2 / (M R(0)^2), with R the outputs'
// autocovariance for the noise, sz(j/S) below. `difference` is 2 for the Allan variances, 3 for
// the Hadamard one; `modified` averages the phase over tau first (filter factor 1 instead of m);
// the estimators overlap (stride S = m). The sums over lags are kept as prefixes, so that each
// run of the series costs O(1).
class Freedom {
public:
    Freedom(std::size_t m, int alpha, int difference, bool modified) {
        stride_ = static_cast<double>(m);
        int s = static_cast<int>(std::min<std::size_t>(m, kMostLags / (difference + 1 + kCovarianceTail)));
        s = std::max(s, 1);
        // Past kMostLags the lags are taken at a smaller stride over the same span in tau: the
        // sum then depends on M / S alone, except for white phase noise, whose degrees of
        // freedom grow with m as its unaveraged terms stay independent (scaled back below).
        // Flicker phase noise would grow more slowly; it is left unscaled (a wider interval).
        kept_ = s;
        scale_ = !modified && alpha == 2 ? stride_ / s : 1.0;
        // The phase as the receiver gives it: instants for the frequency noises (F infinite),
        // each second's average for the phase noises (F = m), the average over tau for the
        // modified deviation (F = 1).
        const bool instants = !modified && alpha <= 0;
        const int filter = modified ? 1 : s;  // F, in steps of 1/s
        const int lags = std::max(1, (difference + 1 + kCovarianceTail) * s);
        // sw on the grid u / s, u >= 0 (it is even in t).
        const int reach = lags + difference * s + s / filter + 1;
        std::vector<double> sw(static_cast<std::size_t>(reach) + 1);
        for (int u = 0; u <= reach; ++u)
            sw[static_cast<std::size_t>(u)] = Sw(static_cast<double>(u) / s, instants ? alpha + 2 : alpha);
        const int shift = s / filter;
        const double f2 = static_cast<double>(filter) * filter;
        auto swAt = [&](int u) { return sw[static_cast<std::size_t>(std::abs(u))]; };
        auto sx = [&](int u) { return instants ? swAt(u) : f2 * (2 * swAt(u) - swAt(u - shift) - swAt(u + shift)); };
        static constexpr std::array<std::array<int, 7>, 2> kBinomial = {{{1, -4, 6, -4, 1, 0, 0}, {-1, 6, -15, 20, -15, 6, -1}}};
        const auto& c = kBinomial[difference == 3 ? 1 : 0];
        auto sz = [&](int j) {
            double z = 0;
            for (int i = 0; i <= 2 * difference; ++i) z += c[static_cast<std::size_t>(i)] * sx(j + (i - difference) * s);
            return z;
        };
        sz0_ = sz(0);
        squares_.assign(static_cast<std::size_t>(lags) + 1, 0);
        weighted_.assign(static_cast<std::size_t>(lags) + 1, 0);
        for (int j = 1; j <= lags; ++j) {
            const double z = sz(j);
            squares_[static_cast<std::size_t>(j)] = squares_[static_cast<std::size_t>(j) - 1] + z * z;
            weighted_[static_cast<std::size_t>(j)] = weighted_[static_cast<std::size_t>(j) - 1] + j * z * z;
        }
    }

    // 1/edf of one run of `terms` overlapping terms, times terms^2 (what runs add up as).
    double RunWeight(std::uint64_t terms) const {
        const double big = static_cast<double>(terms);
        const double M = big * kept_ / stride_;
        if (!(M >= 1) || !(sz0_ != 0)) return big * big;  // one term: one degree of freedom
        const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(M) - (std::floor(M) == M ? 1 : 0), squares_.size() - 1);
        const double basic = sz0_ * sz0_ + 2 * (squares_[k] - weighted_[k] / M);
        const double inverse = basic / (M * sz0_ * sz0_) / scale_;
        return inverse * big * big;
    }

private:
    double stride_ = 1, scale_ = 1;
    int kept_ = 1;
    double sz0_ = 0;
    std::vector<double> squares_, weighted_;  // prefix sums of sz(j/S)^2 and j sz(j/S)^2
};

// The runs' estimators are independent: their variances add, weighted by their terms.
double CombinedFreedom(const PhaseSeries& series, std::size_t m, std::uint64_t (*termsOf)(std::size_t, std::size_t),
                       std::uint64_t terms, const Freedom& freedom) {
    double weights = 0;
    for (std::size_t r = 0; r < series.Runs(); ++r)
        if (const std::uint64_t runTerms = termsOf(series.RunEnd(r) - series.starts[r], m)) weights += freedom.RunWeight(runTerms);
    const double total = static_cast<double>(terms);
    return weights > 0 ? total * total / weights : kNaN;
}

void Push(Deviation& d, double value, double edf) {
    d.value.push_back(value);
    d.edf.push_back(edf);
    if (!std::isfinite(value) || !(edf > 0)) {
        d.lo.push_back(kNaN);
        d.hi.push_back(kNaN);
        return;
    }
    d.lo.push_back(value * std::sqrt(edf / ChiSquareQuantile(kUpperTail, edf)));
    d.hi.push_back(value * std::sqrt(edf / ChiSquareQuantile(kLowerTail, edf)));
}

void ClearDeviation(Deviation& d) {
    d.value.clear();
    d.lo.clear();
    d.hi.clear();
    d.edf.clear();
}

}  // namespace

bool Locked(const Sample& s) { return s.Connected() && s.HasOscillator() && ModeIsLocked(s.mode); }

void PhaseSeries::Clear() {
    ns.clear();
    starts.clear();
    open = false;
}

void PhaseSeries::Append(std::span<const Sample> samples, bool lockedOnly) {
    for (const Sample& s : samples) {
        if (!s.Connected() || !s.HasOscillator() || !std::isfinite(s.ppsNs) || (lockedOnly && !Locked(s))) {
            open = false;
            continue;
        }
        if (!open || s.t != last + 1) starts.push_back(ns.size());
        ns.push_back(s.ppsNs);
        last = s.t;
        open = true;
    }
}

void ComputeStability(const PhaseSeries& series, Stability& out, std::uint64_t fewestTerms) {
    out.tauSeconds.clear();
    out.terms.clear();
    out.alpha.clear();
    for (Deviation* d : {&out.adev, &out.mdev, &out.tdev, &out.hdev}) ClearDeviation(*d);
    int alpha = 0;  // white frequency noise until the series tells
    for (std::size_t m = 1;; m *= 2) {
        Sums sums;
        for (std::size_t r = 0; r < series.Runs(); ++r)
            AddRun(series.ns.data() + series.starts[r], series.RunEnd(r) - series.starts[r], m, sums);
        if (sums.allanTerms < fewestTerms) break;
        // At the longest taus the decimated series is too short to tell: the noise found last.
        NoiseAt(series, m, alpha);
        const double tau = static_cast<double>(m);
        out.tauSeconds.push_back(tau);
        out.terms.push_back(sums.allanTerms);
        out.alpha.push_back(alpha);

        const Freedom unmodified(m, alpha, 2, false);
        const double allan = std::sqrt(sums.allan / (2 * tau * tau * static_cast<double>(sums.allanTerms))) * 1e-9;
        Push(out.adev, allan, CombinedFreedom(series, m, AllanTerms, sums.allanTerms, unmodified));

        if (sums.modifiedTerms >= fewestTerms) {
            const Freedom modified(m, alpha, 2, true);
            const double mdev =
                std::sqrt(sums.modified / (2 * tau * tau * tau * tau * static_cast<double>(sums.modifiedTerms))) * 1e-9;
            const double edf = CombinedFreedom(series, m, ModifiedTerms, sums.modifiedTerms, modified);
            Push(out.mdev, mdev, edf);
            Push(out.tdev, tau / std::sqrt(3.0) * mdev, edf);
        } else {
            Push(out.mdev, kNaN, kNaN);
            Push(out.tdev, kNaN, kNaN);
        }

        if (sums.hadamardTerms >= fewestTerms) {
            const Freedom hadamard(m, alpha, 3, false);
            const double hdev = std::sqrt(sums.hadamard / (6 * tau * tau * static_cast<double>(sums.hadamardTerms))) * 1e-9;
            Push(out.hdev, hdev, CombinedFreedom(series, m, HadamardTerms, sums.hadamardTerms, hadamard));
        } else {
            Push(out.hdev, kNaN, kNaN);
        }
    }
}

}  // namespace skv::metrics
