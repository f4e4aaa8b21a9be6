// The standard normal distribution: erf/erfc, the distribution function Phi and the probability
// of an interval, the logarithms of both tails and of the density, the Mills ratio and the
// quantile function. Pure functions, no state, no allocation. Exponentials go through moduleExp.
#pragma once

namespace zu {

// erf(x) and erfc(x): W. J. Cody, "Rational Chebyshev approximations for the error function",
// Math. Comp. 23 (1969) 631-637, in the three regions of his routine CALERF.
double erf(double x) noexcept;
double erfc(double x) noexcept;

// Phi(x), the standard normal distribution function; the lower tail is never formed as 1 - ...
double normalCdf(double x) noexcept;

// Phi(a) - Phi(b), the probability of (b, a]; w = a - b is supplied by the caller.
double normalCdfDifference(double a, double b, double w) noexcept;

// out = (1 - Phi(x)) / phi(x). Returns 0, or 1 when the continued fraction (x >= 5) did not
// converge in 100 terms (out then holds the last estimate).
int millsRatio(double x, double& out) noexcept;

// logLower = log Phi(x), logUpper = log(1 - Phi(x)), logDensity = log phi(x).
// Returns 0, or 1 when millsRatio failed.
int normalLogTails(double x, double& logLower, double& logUpper, double& logDensity) noexcept;

// Phi^-1(p) for 0 <= p <= 1. normalQuantile(0) = -37.64030867301702,
// normalQuantile(1) = 7.941345326170997; kNormalQuantileFailure when the Newton branch for
// p < 1e-16 fails.
inline constexpr double kNormalQuantileFailure = -37.51776241585513;
double normalQuantile(double p) noexcept;

// Phi^-1(p) with both tails given (q = 1 - p), full relative accuracy also near p = 1/2, where
// normalQuantile's form in sqrt(-2 log q) holds only absolute accuracy (2e-5 relative at
// p = 1/2 - 1e-12). Missing value unless 0 < p, q <= 1.
double normalQuantileComplement(double p, double q) noexcept;

}  // namespace zu
