// The standard normal distribution (see normal.h for the contracts).
#include "dist/normal.h"

#include <cmath>
#include <limits>

#include "dist/cody_coefficients.h"
#include "dist/elementary.h"
#include "dist/gamma.h"
#include "zuvarta/common.h"
#include "zuvarta/numeric.h"

namespace zu {
namespace {

constexpr double kInvSqrt2 = 0.7071067811865476;
constexpr double kLogSqrt2Pi = 0.9189385332046728;  // log sqrt(2 pi)
constexpr double kInvSqrt2Pi = 0.3989422804014327;  // 1/sqrt(2 pi)

// Cody's coefficients (regions 1-3): dist/cody_coefficients.h.
using cody::kA;
using cody::kB;
using cody::kC;
using cody::kD;
using cody::kErfcMiddle;
using cody::kErfSmall;
using cody::kErfTiny;
using cody::kInvSqrtPi;
using cody::kP;
using cody::kQ;

constexpr double kErfcZero = 1003.7843389117924;

// Region 1 of Cody's scheme: erf(x) for |x| <= 0.46875.
double erfSmall(double x) noexcept {
  const double t = std::fabs(x);
  const double z = t > kErfTiny ? t * t : 0.0;
  double num = kA[4] * z;
  double den = z;
  for (int i = 0; i < 3; ++i) {
    num = (num + kA[i]) * z;
    den = (den + kB[i]) * z;
  }
  return x * (num + kA[3]) / (den + kB[3]);
}

// Regions 2-4: erfc(t) for t > 0.46875; exp(-t^2) is one moduleExp call.
double erfcLarge(double t) noexcept {
  if (t > kErfcZero) return 0.0;
  const double t2 = t * t;
  if (-t2 < kLogSmallestNormal) return 0.0;
  double r;
  if (t <= kErfcMiddle) {
    double num = kC[8] * t;
    double den = t;
    for (int i = 0; i < 7; ++i) {
      num = (num + kC[i]) * t;
      den = (den + kD[i]) * t;
    }
    r = (num + kC[7]) / (den + kD[7]);
  } else {
    const double z = 1.0 / t2;
    double num = kP[5] * z;
    double den = z;
    for (int i = 0; i < 4; ++i) {
      num = (num + kP[i]) * z;
      den = (den + kQ[i]) * z;
    }
    r = z * (num + kP[4]) / (den + kQ[4]);
    r = (kInvSqrtPi - r) / t;
  }
  return moduleExp(-t2) * r;
}

}  // namespace

// erf(x). Cody's rational Chebyshev approximations: |x| <= 0.46875 x P(x^2)/Q(x^2) (x^2 taken
// as 0 below 4.2e-16); beyond, sign(x) (1 - erfc(|x|)). Accuracy: see erfc.
double erf(double x) noexcept {
  if (std::isnan(x)) return x;
  const double t = std::fabs(x);
  if (t <= kErfSmall) return erfSmall(x);
  const double r = 1.0 - erfcLarge(t);
  return x < 0.0 ? -r : r;
}

// erfc(x). 0.46875 < |x| <= 4: exp(-x^2) P(x)/Q(x) (degree 8); 4 < |x| <= 1003.78:
// exp(-x^2)/x (1/sqrt(pi) - z P(z)/Q(z)), z = 1/x^2 (degree 5/4), 0 once -x^2 < -708.3964185;
// beyond: 0. Negative x: 2 - erfc(-x). Source: Cody (1969), CALERF.
// Accuracy (mpmath): the unsplit exp(-x^2) costs x^2 * 1.1e-16 relative, so the relative error
// grows from 2e-16 near 0 to about 1.5e-13 at x = 26.5 (test output "erfc Max").
double erfc(double x) noexcept {
  if (std::isnan(x)) return x;
  const double t = std::fabs(x);
  double r = t <= kErfSmall ? 1.0 - erfSmall(t) : erfcLarge(t);
  return x < 0.0 ? 2.0 - r : r;
}

// Phi(x) = erfc(-x/sqrt2)/2. x > 0: (1 + erf(x/sqrt2))/2; x <= 0: erfc(|x|/sqrt2)/2, the lower
// tail never formed by subtraction (first region: (1 - erf(|x|/sqrt2))/2).
// Accuracy: relative error below 3e-16 for x > -0.66, growing as x^2 * 0.6e-16 in the lower tail
// (2.7e-13 at x = -37.5); 0 below x = -37.64 (test output "normalCdf Max").
double normalCdf(double x) noexcept {
  if (std::isnan(x)) return x;
  const double a = x * kInvSqrt2;
  if (x > 0.0) return 0.5 * (1.0 + erf(a));
  const double t = std::fabs(a);
  if (t <= kErfSmall) return 0.5 * (1.0 - erfSmall(t));
  return 0.5 * erfcLarge(t);
}

// Phi(a) - Phi(b), w = a - b.
// |a - b| < 1e-4: fifth-order Taylor expansion about b with d = b^2,
//   phi(b) w (1 + w(-b/2 + w((d-1)/6 + w((1/8 - d/24) b + w((d/120 - 1/20) d + 1/40)))));
// both above 0: Phi(-b) - Phi(-a) (upper tails, no cancellation against 1); else Phi(a) - Phi(b).
// Accuracy: Taylor branch truncation w^5 (d^2.5/720) relative, below 1e-16 for |b| < 8.
double normalCdfDifference(double a, double b, double w) noexcept {
  if (std::isnan(a) || std::isnan(b) || std::isnan(w)) return std::numeric_limits<double>::quiet_NaN();
  if (std::fabs(a - b) < 1e-4) {
    const double d = b * b;
    const double phi = kInvSqrt2Pi * moduleExp(-(0.5 * d));
    const double inner =
        -(0.5 * b) +
        (d / 6.0 - 1.0 / 6.0 + ((0.125 - d / 24.0) * b + ((d / 120.0 - 0.05) * d + 0.025) * w) * w) * w;
    return phi * w * (1.0 + w * inner);
  }
  if (a > 0.0 && b > 0.0) return normalCdf(-b) - normalCdf(-a);
  return normalCdf(a) - normalCdf(b);
}

// R(x) = (1 - Phi(x))/phi(x).
// x < 5: exp(x^2/2 + log sqrt(2pi)) Phi(-x) (Phi(-x) taken as 1 below x = -10; moduleExp raises
// overflow below x = -37.6); x >= 5: Laplace's continued fraction 1/(x+ 1/(x+ 2/(x+ ...))) by
// the forward recurrence in s = 1/x^2, stopped at a relative change <= 2.5 eps; status 1 after
// 100 terms. Accuracy (mpmath): 2e-16 relative for x >= 5, x^2 * 1.1e-16 below (unsplit
// exponent), see test output "millsRatio Max".
int millsRatio(double x, double& out) noexcept {
  if (std::isnan(x)) {
    out = x;
    return 1;
  }
  if (x < 5.0) {
    const double e = moduleExp(0.5 * (x * x) + kLogSqrt2Pi);
    out = x < -10.0 ? e : e * normalCdf(-x);
    return 0;
  }
  const double r = 1.0 / x;
  const double s = r * r;
  double aPrev = 0.0, a = r, bPrev = 1.0, b = 1.0;
  double previous = r;
  double estimate = r;
  for (int n = 1; n <= 100; ++n) {
    const double ns = n * s;
    const double aNext = a + ns * aPrev;
    const double bNext = b + ns * bPrev;
    aPrev = a;
    a = aNext;
    bPrev = b;
    b = bNext;
    estimate = a / b;
    if (std::fabs(estimate - previous) <= 5.551115123125785e-16 * estimate) {
      out = estimate;
      return 0;
    }
    previous = estimate;
  }
  out = estimate;
  return 1;
}

// log Phi(x), log(1 - Phi(x)), log phi(x) = -x^2/2 - log sqrt(2pi).
// The smaller tail: |x| >= 5 log R(|x|) + log phi(x); else log(erfc(|x|/sqrt2)/2); the larger
// tail is log1p(-exp(smaller)). |x| > 1e150 (x^2 would overflow): -inf and 0 without arithmetic.
// Accuracy (mpmath): 4e-16 relative on the logarithms (test output "normalLogTails Max").
int normalLogTails(double x, double& logLower, double& logUpper, double& logDensity) noexcept {
  if (std::isnan(x)) {
    logLower = logUpper = logDensity = x;
    return 1;
  }
  const double t = std::fabs(x);
  double small;
  if (t > 1e150) {
    logDensity = -std::numeric_limits<double>::infinity();
    small = logDensity;
  } else {
    logDensity = -(0.5 * (x * x)) - kLogSqrt2Pi;
    if (t >= 5.0) {
      double r;
      const int status = millsRatio(t, r);
      if (status != 0) return 1;
      small = std::log(r) + logDensity;
    } else {
      small = std::log(0.5 * erfc(t * kInvSqrt2));
    }
  }
  const double large = log1p(-moduleExp(small));
  if (x <= 0.0) {
    logLower = small;
    logUpper = large;
  } else {
    logUpper = small;
    logLower = large;
  }
  return 0;
}

namespace {

// Rational approximations of |Phi^-1| in u = sqrt(-2 log q) - 1.1774100225154747, q = min(p, 1-p):
// q > 0.01: u N(u)/D(u); q <= 0.01: u N2(v)/(v D2(v) + 1.389640654034189e-05), v = 1/u.
// Constant term first.
constexpr double kQN[8] = {1.4756646266356057,   3.827787912267809,    3.926527220876258,
                           2.0524292014826053,   0.5906175347671243,   0.09433047102597236,
                           0.007748014532123519, 0.00023850990628812184};
constexpr double kQD[8] = {1.0,                  2.757985744718407,    3.0193046324086072,
                           1.6853868285749263,   0.5155497927835685,   0.08675117268832777,
                           0.007472090148248392, 0.00023846672191006805};
constexpr double kQN2[9] = {1.3896718225467155e-05, 0.0009933095513250212, 0.021322238814693088,
                            0.1971184884114817,     0.9208235553699621,    2.302486886454419,
                            2.9349133839409465,     1.4756630668977935,    2.2366406817573622e-07};
constexpr double kQD2[7] = {0.000977052221781334, 0.020255719894916695, 0.1775558927085442,
                            0.7785719242838022,   1.8195065884540687,   2.152916059924272,
                            1.0};

}  // namespace

// Phi^-1(p).
// p == 0: -37.64030867301702; p == 1: 7.941345326170997. 1e-16 <= p: the rational
// approximations above with the sign of p - 1/2. p < 1e-16: Newton's method on log Phi,
// z <- z - (log Phi(z) - log p) Phi(z)/phi(z), from z = -sqrt(-2 log p), returning the updated z
// once |log Phi(z) - log p| < |log p| 1e-12; failure (29 steps, or normalLogTails failing)
// returns -37.51776241585513. NaN or p outside [0, 1] returns the missing value.
// Accuracy (mpmath): relative error of the rational approximations up to 6e-16 measured, see
// test output "normalQuantile Max"; the Newton branch agrees to 1e-15.
double normalQuantile(double p) noexcept {
  if (std::isnan(p) || p < 0.0 || p > 1.0) return missingValue();
  if (p == 0.0) return -37.64030867301702;
  if (p == 1.0) return 7.941345326170997;
  if (p >= 1e-16) {
    const double q = p <= 0.5 ? p : 1.0 - p;
    const double u = std::sqrt(-2.0 * std::log(q)) - 1.1774100225154747;
    double z;
    if (q > 0.01) {
      z = u * horner(kQN, u) / horner(kQD, u);
    } else {
      const double v = 1.0 / u;
      z = u * horner(kQN2, v) / (v * horner(kQD2, v) + 1.389640654034189e-05);
    }
    return p <= 0.5 ? -z : z;
  }
  const double logP = std::log(p);
  const double tolerance = std::fabs(logP) * 1e-12;
  double z = -std::sqrt(-2.0 * logP);
  for (int step = 0; step < 29; ++step) {
    double logLower, logUpper, logDensity;
    if (normalLogTails(z, logLower, logUpper, logDensity) != 0) break;
    const double e = logLower - logP;
    z -= e * moduleExp(logLower - logDensity);
    if (std::fabs(e) < tolerance) return z;
  }
  return kNormalQuantileFailure;
}

// Phi^-1(p), q = 1 - p. The smaller tail below 1/4: normalQuantile of it, with the sign of
// p - q. Otherwise d = p - 1/2 (exact for 1/4 <= p <= 3/4) and one Newton step from z0 =
// normalQuantile(p) on erf(z/sqrt2)/2 = d, whose residual keeps its relative accuracy as z -> 0:
// z = z0 - (erf(z0/sqrt2)/2 - d)/phi(z0) (the step squares the 6e-16 relative error of z0 up to
// the absolute error of normalQuantile, about 1e-16, relative to z).
// Accuracy (mpmath, data/reference/dist_tails.csv through the command line): see
// tests/cli/dist_test.cpp, test output "normal quantile".
double normalQuantileComplement(double p, double q) noexcept {
  if (std::isnan(p) || std::isnan(q) || !(p > 0.0 && p <= 1.0 && q > 0.0 && q <= 1.0)) return missingValue();
  if (p < 0.25) return normalQuantile(p);
  if (q < 0.25) return -normalQuantile(q);
  const double d = p - 0.5;
  if (d == 0.0) return 0.0;
  const double z0 = normalQuantile(p);
  const double density = kInvSqrt2Pi * moduleExp(-0.5 * (z0 * z0));
  return z0 - (0.5 * erf(z0 * kInvSqrt2) - d) / density;
}

}  // namespace zu
