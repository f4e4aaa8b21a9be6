// Logarithmic helpers, log-gamma and log-beta, the regularized incomplete gamma function and the
// chi-square tail and quantile built on it.
#pragma once

#include <cstdint>

namespace zu {

// log(1 + x), accurate near 0.
double log1p(double x) noexcept;
// e^x - 1, accurate near 0 (moduleExp elsewhere, so it raises kOverflow above 709.78).
double expm1(double x) noexcept;
// log(e^a + e^b) without overflow.
double logAddExp(double a, double b) noexcept;

// log Gamma(x) for x > 0; -99.0 (a sentinel, not a logarithm) when x <= DBL_MIN.
double logGamma(double x) noexcept;
// log Gamma(x) - ((x - 1/2) log x - x + log(2 pi)/2), the Stirling series (used for x >= 15).
double stirlingCorrection(double x) noexcept;
// log B(a, b); 99.0 (a sentinel) when a <= 0 or b <= 0.
double logBeta(double a, double b) noexcept;

// Regularized incomplete gamma of shape a at x: P = gamma(a, x)/Gamma(a), Q = 1 - P,
// density = x^(a-1) e^-x / Gamma(a). Returns 0, or 1 on failure (P = Q = -2, density = 0).
int incompleteGamma(double x, double a, double& P, double& Q, double& density) noexcept;

// Pr(chi^2_df > x); the missing value on failure.
double chiSquareUpperTail(double x, std::int32_t df) noexcept;

// out = the x with Pr(chi^2_df <= x) = p. Returns 0, or 1 on failure (p < 0,
// p >= 0.9999999999999, df <= 0, df >= 1e14, or no convergence; out is then the missing value).
int chiSquareQuantile(double p, double df, double& out) noexcept;

// out = the x with P(a, x) = p and Q(a, x) = q, the regularized incomplete gamma of shape a > 0,
// both tails given (q = 1 - p) so that either may be tiny; the chi-square quantile with df degrees
// of freedom is 2 gammaQuantileComplement(p, q, df/2). p = 0 gives 0. Returns 0, or 1 on bad
// arguments (NaN, p or q outside [0, 1], a <= 0 or infinite, q = 0) or failure (out missing).
int gammaQuantileComplement(double p, double q, double a, double& out) noexcept;

}  // namespace zu
