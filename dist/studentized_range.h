// The studentized range: the range of k independent normal means divided by an independent
// estimate of their standard error (all pairwise comparisons, Tukey's method), with equal scales
// or, for infinite degrees of freedom, unequal scales sigma_j shared by m_j means each.
#pragma once

#include <cstdint>

#include "dist/range_line_integral.h"

namespace zu {

// Request flags, target range and the initialisation bit: see one_factor_max.h
// (kRequestProbability, kRequestCriticalValue, kTargetLowest, kTargetHighest, kStateInitialised).

struct StudentizedRangeRecord {
  std::int32_t requestFlags;   // kRequestProbability (takes precedence) or kRequestCriticalValue
  double criticalValue;        // c: input for a probability request, output for a critical value
  double probability;          // output, or the target on input
  double nu;                   // missing or > 2147483647: infinite
  std::int32_t k;              // number of means (or of distinct scales when scales are given)
  double* scales;              // k scales sigma_j, optional, infinite nu only: unequal-scale integrand;
                               // ascending (sigma_1 the smallest, sigma_k the largest: the tail cut)
  double* multiplicities;      // k multiplicities m_j, required with scales, null with finite nu
  double* workspace;           // k doubles, required with scales (the log interval probabilities)
  // Working values.
  double scaledCritical;       // the current scaled c
  double halfNu;               // nu/2
  double invSqrtHalfNu;        // 1/sqrt(nu/2)
  double alpha;                // nu/2 - 1
  double logGammaHalfNu;       // log Gamma(nu/2)
  double criticalOverSqrtHalfNu;  // c/sqrt(nu/2)
  double savedTarget;
  double firstScale;           // sigma_1
  std::int32_t unequalScales;  // 1 when scales are given
  std::int32_t state;          // kStateInitialised after the first call
  std::int32_t infinite;       // 1 for infinite nu
};

// P(range/s <= c) (request flag 1) or the c with P = target (flag 2).
// Infinite nu: trapezoidal rule (map 1, x0 = 1, step 1, eps 1e-10, 12 halvings) of
//   equal scales   phi(x) max(k D^(k-1), 1e-10), D = Phi(x + c) - Phi(x);
//   unequal scales (u = sigma_1) phi(x) u sum_j m_j/sigma_j G_j(x)^(m_j - 1) prod_{i != j} G_i^m_i,
//                  G_i = Phi((u x + c)/sigma_i) - Phi(u x/sigma_i).
// Finite nu: Gamma(nu/2) mixing (tolerance 1e-10, start max(nu/2, 1), 10 halvings; trapezoid
// path below nu = 102). Critical values: geometric secant search, tolerance 1e-5 in P, start
// 2 Phi^-1(0.5 + 0.5 p^(1/k)), factors 1.2 and 0.9.
// Returns 0, or 1 on failure: validation (k < 1, nu <= 0, scales with finite nu, scales without
// multiplicities or workspace, a scale <= 0), a negative or NaN c, nu < 1 (the Gamma mixing),
// a failed integration or search. A failed probability request leaves the missing value in
// probability, a failed critical-value request in c.
int studentizedRangeDistribution(StudentizedRangeRecord* record);

// The equal-scale infinite-nu integrand phi(x) max(k D^(k-1), 1e-10) of the range c of k means
// at the nodes x[0..n), n <= 16, as the probability's integration evaluates it: through the
// panel evaluation (panel true) or one node at a time. Both give the same bits; this entry point
// lets that be checked. Returns 0, or 1 for k < 1, c NaN or negative, n outside 0..16 or a
// failing evaluation.
int studentizedRangeIntegrandValues(int k, double c, const double* x, int n, bool panel, double* out);

// The equal-scale infinite-nu integral of the range c of k means, unclamped, as the probability
// computes it: level at a time by equalScaleLineIntegral on the given path (its status: 0, or -1
// when it declines) or node by node by trapezoidIntegrate (0, or 1 on failure). Both give the same
// bits where the first serves; this entry point lets that be checked. 1 for k < 1 or c NaN or
// negative.
int studentizedRangeEqualScaleIntegral(int k, double c, bool levelAtATime, RangeLinePath path, double* value);

}  // namespace zu
