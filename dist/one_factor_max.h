// The one-factor maximum distribution: T_i = Z_i / s with corr(Z_i, Z_j) = l_i l_j (comparisons
// with a control), the maximum of T_i (one-sided) or of |T_i| (two-sided).
#pragma once

#include <cstdint>

#include "zuvarta/numeric.h"

namespace zu {

// Request flags shared by every maximum-statistic record.
inline constexpr std::int32_t kRequestProbability = 1;    // P(c); takes precedence
inline constexpr std::int32_t kRequestCriticalValue = 2;  // c at the target probability
// Range of a critical-value target.
inline constexpr double kTargetLowest = kSqrtUnitRoundoff;
inline constexpr double kTargetHighest = 0.9999999894632878;
// Initialisation state bit.
inline constexpr std::int32_t kStateInitialised = 1;

inline constexpr std::int32_t kTwoSided = 1;
inline constexpr std::int32_t kOneSided = 2;

struct OneFactorMaxRecord {
  std::int32_t sidedness;      // kTwoSided (max |T_i|) or kOneSided (max T_i)
  std::int32_t requestFlags;
  double criticalValue;        // input (probability request) or output
  double probability;          // output, or the target on input
  double nu;                   // missing or > 2147483647: infinite
  std::int32_t groups;         // n
  double* loadings;            // 3n doubles: l_1..l_n, then room for q and r; or null
  double* q;                   // l_i / sqrt(1 - l_i^2) (n doubles; set when loadings is given)
  double* r;                   // 1 / sqrt(1 - l_i^2)
  double* multiplicities;      // n doubles, truncated to integers in place at initialisation
  // Working values.
  double scaledCritical;       // e
  double halfNu;
  double invSqrtHalfNu;
  double alpha;                // nu/2 - 1
  double logGammaHalfNu;
  double criticalOverSqrtHalfNu;
  double savedTarget;
  std::int32_t state;
  std::int32_t infinite;
  double q1;
  double invQ1;
  double logQ1;
  double totalMultiplicity;    // M
};

// P(max <= c) (request flag 1) or the c with P = target (flag 2). Infinite nu: trapezoidal rule
// over the common factor (step 1 one-sided, q_1 two-sided, eps 1e-10, 12 halvings); finite nu:
// Gamma(nu/2) mixing (tolerance 1e-8, start max(nu, 1), 5 halvings). Critical values by the
// bracketing secant search (linear one-sided, geometric two-sided, tolerance 1e-5 in P).
// Returns 0, or 1 (critical value then missing; a finite-nu probability request with nu < 1
// leaves the missing value in probability).
//
// Accuracy measured against the mpmath table (data/reference/maxdist_reference.csv, tests in
// tests/maxdist/one_factor_max_test.cpp): probabilities within 1.1e-16 at infinite nu, 7.6e-10 on
// the trapezoid mixing path (nu < 102; worst at nu = 1), 3.7e-13 on the Gauss-Laguerre path;
// P(max Z_i <= 0) = 1/(m + 1) at correlation 1/2 within 3.2e-10 for m <= 199 and every nu.
// Critical values satisfy |P(c) - p| < 1e-5 p (the search's probability tolerance), i.e. within
// (1e-5 p)/density of the quantile: 4.2e-4 absolute at worst in the table (nu = 1, c = 13.09).
// Resolution of the integral over the common factor: the trapezoidal rule's own convergence test
// cannot see a peak of the integrand that falls between its nodes (loadings near 1 with many
// statistics, one-sided at negative values, a small first loading). The integrand is log-concave,
// so after the rule the result is checked against bounds from a few values around the peak and,
// when outside them, recomputed on a grid centred at the peak with its width as the first step;
// if that also fails the check the probability fails (status 1). See one_factor_max.cpp.
int oneFactorMaxDistribution(OneFactorMaxRecord* record);

}  // namespace zu
