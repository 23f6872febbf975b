// The chi-square distribution's quantiles for the deviations' confidence intervals: no library
// the project may use has them.
#pragma once

namespace skv::metrics {

// P(a, x), the regularized lower incomplete gamma function, for a > 0 and x >= 0.
double RegularizedGammaP(double a, double x);

// The x with P(chi-square with `dof` degrees of freedom <= x) = p, for dof > 0 and 0 < p < 1;
// NaN outside.
double ChiSquareQuantile(double p, double dof);

}  // namespace skv::metrics
