#include "web/chi_square.h"

#include <cmath>
#include <limits>

namespace skv::metrics {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kEpsilon = 1e-15;
constexpr int kMostTerms = 100'000;

double LogGamma(double a) {
    int sign = 0;
    return ::lgamma_r(a, &sign);  // lgamma itself writes a global: the endpoint has threads
}

// The series converges fast below a + 1, the continued fraction above it.
double LowerSeries(double a, double x) {
    double term = 1.0 / a, sum = term;
    for (int n = 1; n < kMostTerms; ++n) {
        term *= x / (a + n);
        sum += term;
        if (std::fabs(term) < std::fabs(sum) * kEpsilon) break;
    }
    return sum * std::exp(-x + a * std::log(x) - LogGamma(a));
}

// Q(a, x) by Lentz's method.
double UpperFraction(double a, double x) {
    constexpr double kTiny = 1e-300;
    double b = x + 1 - a, c = 1 / kTiny, d = 1 / b, h = d;
    for (int i = 1; i < kMostTerms; ++i) {
        const double an = -i * (i - a);
        b += 2;
        d = an * d + b;
        if (std::fabs(d) < kTiny) d = kTiny;
        c = b + an / c;
        if (std::fabs(c) < kTiny) c = kTiny;
        d = 1 / d;
        const double delta = d * c;
        h *= delta;
        if (std::fabs(delta - 1) < kEpsilon) break;
    }
    return std::exp(-x + a * std::log(x) - LogGamma(a)) * h;
}

}  // namespace

double RegularizedGammaP(double a, double x) {
    if (!(a > 0) || !(x >= 0)) return kNaN;
    if (x == 0) return 0;
    return x < a + 1 ? LowerSeries(a, x) : 1 - UpperFraction(a, x);
}

double ChiSquareQuantile(double p, double dof) {
    if (!(p > 0 && p < 1) || !(dof > 0) || !std::isfinite(dof)) return kNaN;
    const double a = dof / 2;
    auto cdf = [&](double x) { return RegularizedGammaP(a, x / 2); };
    // Bracket the root, then bisect: P is monotonic, and 200 halvings reach any double.
    double lo = 0, hi = std::fmax(dof, 1.0);
    while (cdf(hi) < p) {
        lo = hi;
        hi *= 2;
    }
    for (int i = 0; i < 200 && hi - lo > 1e-14 * hi; ++i) {
        const double mid = (lo + hi) / 2;
        if (cdf(mid) < p) lo = mid;
        else hi = mid;
    }
    return (lo + hi) / 2;
}

}  // namespace skv::metrics
