// The maximum absolute standardized deviation of k means from their weighted mean (analysis of
// means): with weights w_i (m_i means sharing each), S = sum m_i w_i, a_i = sqrt(1 - w_i/S),
// b_i = sqrt(w_i/S), P(c) = 2 int_0^inf phi(x) prod_i F_i(x)^m_i dx with
// F_i(x) = 2 Re Phi(c a_i - i b_i x) - 1, evaluated through the Faddeeva function.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zu {

// Request flags, target range and the initialisation bit: see one_factor_max.h.

// Structure flags.
inline constexpr std::int32_t kMeanDeviationEqualWeights = 1;
inline constexpr std::int32_t kMeanDeviationWeightsGiven = 2;

struct MeanDeviationMaxRecord {
  double criticalValue;        // c: input for a probability request, output for a critical value
  double probability;          // output, or the target on input
  std::int32_t requestFlags;   // kRequestProbability (takes precedence) or kRequestCriticalValue
  std::int32_t structure;      // kMeanDeviationEqualWeights or kMeanDeviationWeightsGiven
  std::int32_t k;              // number of means
  double nu;                   // missing or > 2147483647: infinite
  double* weights;             // w_i: one per mean, or one per distinct group with multiplicities;
                               // sorted ascending and compacted in place when merging
  std::int32_t* multiplicities;  // optional (null: 1 each); after merging it points into workspace
  std::int32_t groups;         // g: input with multiplicities, output after merging
  void* workspace;             // meanDeviationWorkspaceBytes(k) bytes, 8-byte aligned (weights given)
  std::int32_t merge;          // nonzero: merge equal weights first (mergeEqualValues, 1e-12)
  // Working values.
  double rho;                  // -1/(k - 1)
  double a;                    // 1/sqrt(1 - rho)
  double b;                    // sqrt(-rho) a
  double scaledCritical;       // the current scaled c
  double halfNu;               // nu/2
  double invSqrtHalfNu;        // 1/sqrt(nu/2)
  double alpha;                // nu/2 - 1
  double logGammaHalfNu;       // log Gamma(nu/2)
  double criticalOverSqrtHalfNu;  // c/sqrt(nu/2)
  double savedTarget;
  std::int32_t state;          // kStateInitialised after the first call
  double* bValues;             // b_i, g doubles (in workspace)
  double* aValues;             // a_i, g doubles (in workspace)
  std::int32_t infinite;       // 1 for infinite nu
  std::int32_t merged;         // 1 after merging
};

// Workspace of a weights-given record: b_i and a_i (k doubles each), then k 32-bit counts.
inline constexpr std::size_t meanDeviationWorkspaceBytes(std::size_t k) {
  return 2 * k * sizeof(double) + k * sizeof(std::int32_t);
}

// P(max_i |D_i|/s <= c) (request flag 1) or the c with P = target (flag 2).
// k = 2: erf(c/sqrt2) (infinite nu) or the two-sided t. k >= 3: trapezoidal rule on the half
// line (map 2, x0 = 1, step 1, eps 1e-8, 10 halvings); finite nu by Gamma(nu/2) mixing
// (tolerance 1e-8, start sqrt(max(nu/2, 1)), 12 halvings; trapezoid path below nu = 50).
// Critical values: geometric secant search, tolerance 1e-4, bracket 1e-8, factors 1.5 and 0.7;
// targets of 0 or above 0.9999999894632878 fail.
// Equal weights take precedence when both structure bits are set. Returns 0, or 1 on failure:
// validation (k < 2, no structure bit, weights without workspace, g outside 1..k, a weight <=
// 1.053671212772351e-8 or below 1e-6 of the largest, a negative multiplicity), a negative or NaN
// c, nu < 1, a failed integration (faddeeva's exponent limit is reached for c a_i above about
// 65000) or search; the missing value is then left in probability or c.
int meanDeviationMaxDistribution(MeanDeviationMaxRecord* record);

// Sorts values[0..count) in place by Shell's method (direction -1 ascending, 1 descending, any
// other value keeps the order), then compacts runs of equal values (both 0, or |difference| <
// tolerance max(|first|, |value|), tolerance raised to at least 1e-12) to the front, with each
// run's length in counts. Returns the number of runs.
int mergeEqualValues(double* values, int count, int direction, double tolerance, std::int32_t* counts);

}  // namespace zu
