// The regularized incomplete beta function with its density, and its inverse.
#pragma once

namespace zu {

// I = I_x(a, b), density = x^(a-1) (1-x)^(b-1) / B(a, b).
// Returns 0 ok; -1 for bad arguments or no convergence (I = -1, density = 0); 1 when a or b
// exceeds 2147483647 (outputs untouched).
int incompleteBeta(double x, double a, double b, double& I, double& density) noexcept;

// log(1 - I_x(a, b)) evaluated on the log scale (no cancellation for tiny complements).
// Returns 0, or nonzero on failure (out untouched).
int logIncompleteBetaComplement(double x, double a, double b, double& out) noexcept;

// log I_x(a, b) and log(1 - I_x(a, b)) with xc = 1 - x supplied by the caller (either may be
// tiny). Status as incompleteBeta (outputs untouched on failure).
int incompleteBetaLog(double x, double xc, double a, double b, double& logI, double& logIc) noexcept;

// out = the x with I_x(a, b) = p. Returns 0, or 1 on failure.
int betaQuantile(double p, double a, double b, double& out) noexcept;

// x and xc = 1 - x with I_x(a, b) = p and 1 - I_x(a, b) = q, both tails given (q = 1 - p) so
// that either may be tiny; the smaller of x and xc carries full relative accuracy. p = 0 gives
// (0, 1), q = 0 gives (1, 0). Returns 0, or 1 on bad arguments (NaN, p or q outside [0, 1],
// a or b not in (0, 2147483647]) or failure (x and xc untouched).
int betaQuantileComplement(double p, double q, double a, double b, double& x, double& xc) noexcept;

namespace detail {
// The iteration of betaQuantile returning x and xc = 1 - x, the one solved for exact; iterates
// kept in [lo, 1 - lo] when lo > 0. Returns 0, or 1 on failure.
int betaQuantilePair(double p, double a, double b, double lo, double& x, double& xc) noexcept;
// The same with both tails given (pc = 1 - p, the smaller of the two used as given).
int betaQuantileTails(double p, double pc, double a, double b, double lo, double& x, double& xc) noexcept;
// One Newton step in xc = 1 - x on I_x(a, b) = p (pc = 1 - p) when x > 1/2, at the exact pair.
void refineNearOne(double p, double pc, double a, double b, double& x, double& xc) noexcept;
}  // namespace detail

}  // namespace zu
