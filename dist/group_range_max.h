// The maximum of several independent studentized group ranges: n groups of d_i means each,
// m_i groups of each kind, all pairwise comparisons within a group and none across groups.
#pragma once

#include <cstdint>

namespace zu {

// Request flags, target range and the initialisation bit: see one_factor_max.h.

struct GroupRangeMaxRecord {
  std::int32_t requestFlags;   // kRequestProbability (takes precedence) or kRequestCriticalValue
  double criticalValue;        // c: input for a probability request, output for a critical value
  double probability;          // output, or the target on input
  double nu;                   // missing or > 2147483647: infinite
  std::int32_t groups;         // n
  double* groupSizes;          // d_i, n doubles (required); groups with d_i <= 1 contribute nothing
  double* multiplicities;      // m_i, n doubles, truncated to integers when used
  // Working values.
  double invMinSize;           // 1/d_min: the largest 1/d_i over groups with d_i >= 1
  double currentCritical;      // the current (scaled) c
  double halfNu;               // nu/2
  double invSqrtHalfNu;        // 1/sqrt(nu/2)
  double alpha;                // nu/2 - 1
  double logGammaHalfNu;       // log Gamma(nu/2)
  double criticalOverSqrtHalfNu;  // c/sqrt(nu/2)
  double savedTarget;
  std::int32_t state;          // kStateInitialised after the first call
  std::int32_t infinite;       // 1 for infinite nu
};

// P(max_i range_i/s <= c) (request flag 1) or the c with P = target (flag 2). Conditional
// probability prod_{d_i > 1} G_i^floor(m_i), G_i = erf(c/2) for d_i = 2, else the infinite-nu
// studentized range of d_i means (non-integral d_i allowed); finite nu by Gamma(nu/2) mixing
// (tolerance 1e-10, start max(nu/2, 1), 10 halvings). Critical values: geometric secant
// search, tolerance 1e-5, start 2 Phi^-1(0.5 + 0.5 p^(1/d_min)), factors 1.2 and 0.9.
// Multiplicities may be null (one group of each size). Returns 0, or 1 on failure: validation
// (n < 1, no group sizes, nu <= 0, no d_i >= 1), a negative or NaN c, nu < 1, a failed inner
// range, integration or search; the missing value is then left in probability or c.
int groupRangeMaxDistribution(GroupRangeMaxRecord* record);

}  // namespace zu
