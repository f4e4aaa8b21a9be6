// The distribution behind the exact method of a comparison type, for the family of comparisons
// the request reports. ComputeP and ComputeQ both take it from here, so that the critical value,
// the adjusted p-values and the limits of one request always come from one distribution.
#pragma once

#include <cstdint>

#include "frame/state.h"
#include "methods/compute_q.h"
#include "zuvarta/common.h"
#include "zuvarta/records.h"

namespace zu::detail {

enum class ExactKind {
  kNone,           // no distribution (missing result, subject to the decision fallback)
  kEarlyExit,      // missing result without the fallback: only the control estimable, or memory
                   // ran out (then the state's memoryExhausted is set)
  kSingle,         // one single-mean comparison: Student t
  kRange,          // studentized range of g means (all pairs)
  kOneFactor,      // one-factor maximum with `count` loadings (versus control)
  kIndependent,    // maximum modulus of m independent t variates (uncorrelated comparisons)
  kMeanDeviation,  // maximum standardized deviation of g means with the effective sizes in values
  kBound,          // no exact form fits: the maximum modulus of m variates, a conservative bound
};

// Why a conservative bound is used; reported with the bound's message.
enum class BoundReason {
  kNone = 0,
  kKnownMean = 1,         // a compared mean of zero (or nearly zero) variance: bound or capped loading
  kStatisticWeights = 2,  // mean-deviation weights that are not the inverse variances
  kNoCommonFactor = 3,    // the one-factor fit of correlated comparisons failed
};

struct ExactFamily {
  ExactKind kind = ExactKind::kNone;
  BoundReason reason = BoundReason::kNone;
  std::int32_t g = 0;       // means of the range or of the mean-deviation statistic
  double m = 0;             // comparisons of the independent maximum or of the bound
  std::int32_t count = 0;   // loadings of the one-factor maximum
  double* lambda = nullptr;   // 3 count doubles, loadings sorted descending, then work space
  double* weights = nullptr;  // count doubles, all 1
  double* values = nullptr;   // 4 g doubles, the effective sizes then work space
};

// Prepares the exact distribution of the family. A conservative bound clears exactApplies; with
// report set (the critical-value call) it is announced in the journal (0x827fe806 a known mean,
// 0x827fe808 weights that are not the inverse variances, 0x827fe81a no common factor,
// 0x827fe81b a loading capped below 1).
ExactFamily PrepareExactFamily(ZuInstanceHandle* handle, ComparisonState& state, const FamilyCounts& counts,
                               bool report);

// Frees the arrays of the family into the instance pool.
void ReleaseExactFamily(ComparisonState& state, ExactFamily& family);

// P(max <= x) (quantile false) or the critical value at probability p (quantile true) of a prepared
// family. sidedness: the state's sidedness character. Returns 0, or 1 with out missing.
int EvaluateExactFamily(const ExactFamily& family, bool quantile, char sidedness, double xp, double nu,
                        double& out);

// Writes the loadings of a one-factor family to the instance journal (the line " lam = {...}").
void PrintLoadings(ZuInstanceHandle* handle, const ExactFamily& family);

// The exact distribution of the family, prepared, evaluated once and released: P(max <= xp), or
// with quantile the critical value at the probability xp. A family of one single-mean comparison
// takes single() instead (Student t). prepared, when given, receives the kind that was prepared
// (the probability's fallback to the decision at the level depends on it).
//
// The two callers tell the family's story differently. The critical value (quantile) announces a
// conservative bound and, with debug, prints the one-factor loadings; the probability prepares the
// same family without a word, because ComputeAtLevel asks for it once for every comparison (and
// Simulate's diagnostics again) while the critical value is asked once for the family, or once
// per comparison only when each has its own degrees of freedom: the family's messages would
// otherwise repeat m times.
template <class Single>
double EvaluateExact(ZuInstanceHandle* handle, ComparisonState& state, const FamilyCounts& counts, bool quantile,
                     double xp, double nu, Single&& single, ExactKind* prepared = nullptr) {
  ExactFamily family = PrepareExactFamily(handle, state, counts, quantile);
  if (prepared != nullptr) *prepared = family.kind;
  double out = missingValue();
  if (family.kind == ExactKind::kSingle) {
    out = single();
  } else {
    if (quantile && family.kind == ExactKind::kOneFactor && state.request.debug != 0) PrintLoadings(handle, family);
    if (EvaluateExactFamily(family, quantile, state.sidednessInUse, xp, nu, out) != 0) out = missingValue();
  }
  ReleaseExactFamily(state, family);
  return out;
}

}  // namespace zu::detail
