// The exact distribution of the reported family; see exact_family.h.
//
// Versus control. The comparisons are d_j = y_c - y_j for the means j of the family. When the
// means are uncorrelated (structure 0 or 1), corr(d_i, d_j) = lambda_i lambda_j exactly, with
// lambda_j^2 = v_c / (v_c + v_j): the one-factor maximum is the exact distribution, the loadings
// computed from variance ratios so that no unit of the data enters (the same request scaled by
// any factor gives the same loadings). A control of zero variance makes every loading 0: the
// comparisons are independent. A compared mean of zero variance makes its loading 1, where the
// one-factor integral does not exist; the loading is capped just below 1 (conservative, see
// kLoadingCap). Correlated means take the
// loadings of the one-factor fit of the family's comparisons (the selected means and the control,
// in increasing index order).
//
// Mean deviations. D_i = y_i - sum_j a_j y_j with the statistic's weights a (the given mean
// weights, unit weights, or the inverse variances). The mean-deviation maximum with sizes w is
// the distribution of that statistic when var(y_j) is proportional to 1/w_j and a_j to w_j; so it
// is exact only when a_j v_j is the same for every mean (relative tolerance 1e-9), with
// w_j = min v / v_j. Otherwise the conservative bound is used. With a mask the k-mean maximum
// bounds the maximum over the selected deviations (it is taken over a superset).
//
// The conservative bound: the studentized maximum modulus of m independent variates. Given the
// common denominator, Sidak's inequality P(all |Z_i| <= c) >= prod P(|Z_i| <= c) holds for
// correlated normal Z_i; integrating over the denominator bounds P(max |T_i| <= x) from below by
// the maximum-modulus probability, and P(max T_i <= x) >= P(max |T_i| <= x) covers one side.
#include "methods/exact_family.h"

#include <cmath>
#include <cstddef>

#include "frame/host_access.h"
#include "frame/journal_line.h"
#include "frame/messages.h"
#include "methods/factor_analytic_sizes.h"
#include "stepdown/ordering.h"
#include "zuvarta/common.h"

namespace zu::detail {
namespace {

// A loading with 1 - lambda^2 below kLoadingGap (a compared mean of variance 0, or below 1e-6 of
// the control's) is replaced by sqrt(1 - kLoadingGap): the one-factor integral needs 1 - lambda^2
// well above 0 (it fails near 1e-7). Lowering one loading scales down that comparison's
// correlations with the others, which lowers P(max <= x) (Sidak 1968 for both sides, Slepian for
// one side): the critical value is conservative. Measured change of the critical value between
// 1 - lambda^2 = 2e-6 and 2e-7: 7e-8 (two loadings, 20 df), so the cap costs about 4e-8.
constexpr double kLoadingGap = 1e-6;
constexpr double kLoadingCap = 0.999999499999875;  // sqrt(1 - 1e-6)

// Relative spread of a_j v_j below which the statistic's weights are the inverse variances.
constexpr double kWeightProportionality = 1e-9;

double varianceOf(const ComparisonState& state, int i) {
  return state.request.covariance[packedIndex(static_cast<std::size_t>(i), static_cast<std::size_t>(i))];
}

// lambda^2 = v_c / (v_c + v_j) without forming a sum or ratio that can overflow.
double loadingFromVariances(double vc, double vj) {
  if (lessEqualQuiet(vj, vc)) return std::sqrt(1.0 / (1.0 + vj / vc));
  const double s = vc / vj;
  return std::sqrt(s / (1.0 + s));
}

ExactFamily bound(BoundReason reason, double m) {
  ExactFamily family;
  family.kind = ExactKind::kBound;
  family.reason = reason;
  family.m = m;
  return family;
}

// A family that could not be prepared because memory ran out: marked in the state, so that the
// operation reports out of memory instead of the missing value it would otherwise present.
ExactFamily outOfMemory(ComparisonState& state) {
  state.memoryExhausted = 1;
  ExactFamily family;
  family.kind = ExactKind::kEarlyExit;
  return family;
}

// Loading and weight arrays for n loadings; false when memory runs out (both freed, the state
// marked).
bool allocateLoadings(ComparisonState& state, ExactFamily& family, int n) {
  ZuPool* pool = state.instancePool;
  family.lambda = poolAllocArray<double>(pool, 3 * static_cast<std::size_t>(n));
  family.weights = poolAllocArray<double>(pool, static_cast<std::size_t>(n));
  if (family.lambda == nullptr || family.weights == nullptr) {
    ReleaseExactFamily(state, family);
    state.memoryExhausted = 1;
    return false;
  }
  for (int i = 0; i < n; ++i) family.weights[i] = 1.0;
  family.count = n;
  return true;
}

// Sorted loadings decide between the one-factor and the independent maximum.
void settleLoadings(ComparisonState& state, ExactFamily& family) {
  SortDescending(family.lambda, family.count);
  if (lessQuiet(family.lambda[0], kIndependentLoading)) {
    const double m = family.count;
    ReleaseExactFamily(state, family);
    family.kind = ExactKind::kIndependent;
    family.m = m;
    return;
  }
  family.kind = ExactKind::kOneFactor;
}

ExactFamily controlFamily(ZuInstanceHandle* handle, ComparisonState& state, const FamilyCounts& counts) {
  const int k = state.request.k;
  const int control = state.request.control;
  ExactFamily family;
  if (counts.g <= 1) {
    state.structure = -1;
    family.kind = ExactKind::kEarlyExit;
    return family;
  }
  ZuPool* pool = state.instancePool;
  auto* selection = poolAllocArray<std::int32_t>(pool, static_cast<std::size_t>(k));
  if (selection == nullptr) return outOfMemory(state);
  int n = 0;
  bool knownMean = false;
  for (int j = 0; j < k; ++j) {
    if (j == control || !IsFamilyMember(state, j < control ? j : j - 1)) continue;
    selection[j] = 1;
    ++n;
    if (varianceOf(state, j) == 0.0) knownMean = true;
  }
  if (n == 0) {
    poolFree(pool, selection);
    return family;
  }
  const double vc = varianceOf(state, control);
  if (vc == 0.0) {
    poolFree(pool, selection);
    family.kind = ExactKind::kIndependent;
    family.m = n;
    return family;
  }
  if (knownMean && state.structure == 2) {
    poolFree(pool, selection);
    return bound(BoundReason::kKnownMean, n);
  }

  if (state.structure != 2) {
    if (!allocateLoadings(state, family, n)) {
      poolFree(pool, selection);
      return outOfMemory(state);
    }
    int i = 0;
    bool capped = false;
    for (int j = 0; j < k; ++j) {
      if (selection[j] == 0) continue;
      const double vj = varianceOf(state, j);
      // 1 - lambda^2 = v_j / (v_c + v_j); below kLoadingGap the loading is capped.
      if (lessQuiet(vj, kLoadingGap / (1.0 - kLoadingGap) * vc)) {
        family.lambda[i++] = kLoadingCap;
        capped = true;
      } else {
        family.lambda[i++] = loadingFromVariances(vc, vj);
      }
    }
    poolFree(pool, selection);
    settleLoadings(state, family);
    if (capped) family.reason = BoundReason::kKnownMean;
    return family;
  }

  // Correlated means: the one-factor fit of the family's comparisons. The whole family is the
  // fit without a selection, which the instance caches.
  const bool whole = n == k - 1;
  double* loadings = nullptr;
  std::int32_t loadingCount = 0;
  double* w = FactorAnalyticSizes(handle, whole ? nullptr : selection, &loadings, &loadingCount);
  auto releaseFit = [&] {
    if (!whole) {
      poolFree(pool, loadings);
      poolFree(pool, w);
    }
    poolFree(pool, selection);
  };
  // A fit that ran out of memory is no evidence against a common factor.
  if (w == nullptr && state.memoryExhausted != 0) {
    releaseFit();
    return outOfMemory(state);
  }
  if (w == nullptr || !greaterQuiet(w[control], 0.0)) {
    releaseFit();
    return bound(BoundReason::kNoCommonFactor, n);
  }
  if (!allocateLoadings(state, family, n)) {
    releaseFit();
    return outOfMemory(state);
  }
  int filled = 0;
  if (loadings != nullptr && loadingCount == n) {
    for (int i = 0; i < n; ++i) family.lambda[i] = std::fabs(loadings[i]);
    filled = n;
  } else {
    for (int j = 0; j < k && filled < n; ++j) {
      if (selection[j] == 0 || std::isnan(w[j]) || w[j] == 0.0) continue;
      family.lambda[filled++] = std::sqrt(w[j] / (w[j] + w[control]));
    }
  }
  releaseFit();
  if (filled != n) {
    ReleaseExactFamily(state, family);
    return bound(BoundReason::kNoCommonFactor, n);
  }
  settleLoadings(state, family);
  return family;
}

// The statistic's weights a_j as the mean-deviation statistic forms them (before normalising):
// the given mean weights, 1 for unit weights, else 1/v_j; false when one is missing or their sum
// is 0, which makes the statistic use equal weights.
bool statisticWeights(const ComparisonState& state, double vmin, double* a) {
  const int k = state.request.k;
  double total = 0.0;
  bool usable = true;
  for (int j = 0; j < k; ++j) {
    double w;
    if (state.request.meanWeights != nullptr) {
      w = state.request.meanWeights[j];
    } else if (state.request.unitWeights != 0) {
      w = 1.0;
    } else {
      // 1/v_j up to a common factor, as vmin/v_j so that no tiny variance overflows.
      const double v = varianceOf(state, j);
      w = (v == 0.0 || std::isnan(v)) ? missingValue() : vmin / v;
    }
    a[j] = w;
    if (std::isnan(w)) {
      usable = false;
    } else {
      total += w;
    }
  }
  if (!usable || total == 0.0 || !std::isfinite(total)) {
    for (int j = 0; j < k; ++j) a[j] = 1.0;
  }
  return true;
}

ExactFamily deviationFamily(ZuInstanceHandle* handle, ComparisonState& state, const FamilyCounts& counts) {
  const int k = state.request.k;
  ZuPool* pool = state.instancePool;
  ExactFamily family;
  const double m = counts.m;
  bool knownMean = false;
  double vmin = 0.0;
  for (int j = 0; j < k; ++j) {
    const double v = varianceOf(state, j);
    if (!greaterQuiet(v, 0.0)) {
      knownMean = true;
    } else if (vmin == 0.0 || lessQuiet(v, vmin)) {
      vmin = v;
    }
  }
  if (knownMean) return bound(BoundReason::kKnownMean, m);
  const bool defaultWeights = state.request.meanWeights == nullptr && state.request.unitWeights == 0;
  family.values = poolAllocArray<double>(pool, 4 * static_cast<std::size_t>(k));
  if (family.values == nullptr) return outOfMemory(state);
  family.g = k;

  if (state.structure == 2) {
    // Correlated means: the effective sizes of the one-factor fit, for the inverse-variance
    // weights of the statistic only.
    if (!defaultWeights) {
      ReleaseExactFamily(state, family);
      return bound(BoundReason::kStatisticWeights, m);
    }
    double* w = FactorAnalyticSizes(handle, nullptr, nullptr);
    if (w == nullptr && state.memoryExhausted != 0) {
      ReleaseExactFamily(state, family);
      return outOfMemory(state);
    }
    bool failed = w == nullptr;
    for (int j = 0; j < k && !failed; ++j) failed = std::isnan(w[j]);
    if (failed) {
      ReleaseExactFamily(state, family);
      return bound(BoundReason::kNoCommonFactor, m);
    }
    // Only the ratios of the sizes matter; relative to the largest they stay in range at any units.
    double largest = 0.0;
    for (int j = 0; j < k; ++j) largest = std::fmax(largest, std::fabs(w[j]));
    if (!(largest > 0.0) || !std::isfinite(largest)) {
      ReleaseExactFamily(state, family);
      return bound(BoundReason::kNoCommonFactor, m);
    }
    for (int j = 0; j < k; ++j) family.values[j] = w[j] / largest;
    family.kind = ExactKind::kMeanDeviation;
    return family;
  }

  // Uncorrelated means: exact when a_j v_j is the same for every mean.
  double* a = family.values + k;  // scratch, overwritten by the distribution's work space later
  statisticWeights(state, vmin, a);
  double low = 0.0;
  double high = 0.0;
  for (int j = 0; j < k; ++j) {
    const double product = a[j] * (varianceOf(state, j) / vmin);
    if (j == 0 || lessQuiet(product, low)) low = product;
    if (j == 0 || greaterQuiet(product, high)) high = product;
  }
  if (!greaterQuiet(high, 0.0) || !lessEqualQuiet(high - low, kWeightProportionality * high)) {
    ReleaseExactFamily(state, family);
    return bound(BoundReason::kStatisticWeights, m);
  }
  for (int j = 0; j < k; ++j) {
    family.values[j] = vmin / varianceOf(state, j);
    a[j] = 0.0;
  }
  family.kind = ExactKind::kMeanDeviation;
  return family;
}

}  // namespace

ExactFamily PrepareExactFamily(ZuInstanceHandle* handle, ComparisonState& state, const FamilyCounts& counts,
                               bool report) {
  ExactFamily family;
  switch (FamilyType(state)) {
    case kTypeSingleMean:
      family.kind = counts.m == 1 ? ExactKind::kSingle : ExactKind::kNone;
      break;
    case kTypeAllPairs:
      family.kind = ExactKind::kRange;
      family.g = counts.g;
      break;
    case kTypeControl:
      family = controlFamily(handle, state, counts);
      break;
    case kTypeMeanDeviation:
      family = deviationFamily(handle, state, counts);
      break;
    default:
      break;
  }
  if (family.kind == ExactKind::kBound || family.reason != BoundReason::kNone) {
    state.exactApplies = 0;
    if (report) {
      std::uint32_t code = status::kBoundNoCommonFactor;
      if (family.reason == BoundReason::kKnownMean) {
        code = family.kind == ExactKind::kBound ? status::kBoundKnownMean : status::kLoadingCapped;
      }
      if (family.reason == BoundReason::kStatisticWeights) code = status::kBoundStatisticWeights;
      const double m = family.kind == ExactKind::kOneFactor ? family.count : family.m;
      ReportMessage(handle, code, static_cast<int>(m));
    }
  }
  return family;
}

void ReleaseExactFamily(ComparisonState& state, ExactFamily& family) {
  ZuPool* pool = state.instancePool;
  poolFree(pool, family.lambda);
  poolFree(pool, family.weights);
  poolFree(pool, family.values);
  family.lambda = nullptr;
  family.weights = nullptr;
  family.values = nullptr;
  family.count = 0;
}

void PrintLoadings(ZuInstanceHandle* handle, const ExactFamily& family) {
  JournalLineBuilder line;
  line.append(u" lam = {");
  for (int i = 0; i < family.count; ++i) line.appendNumber(u" %8g", family.lambda[i]);
  line.appendClosing(u"}");
  line.print(handle->journal);
}

int EvaluateExactFamily(const ExactFamily& family, bool quantile, char sidedness, double xp, double nu,
                        double& out) {
  out = missingValue();
  const bool twoSided = sidedness == kSideBoth;
  switch (family.kind) {
    case ExactKind::kRange: {
      if (quantile) {
        double q = missingValue();
        if (StudentizedRange(true, xp, nu, family.g, q) != 0 || std::isnan(q)) return 1;
        out = q / 1.4142135623730951;
        return 0;
      }
      return StudentizedRange(false, 1.4142135623730951 * xp, nu, family.g, out);
    }
    case ExactKind::kIndependent:
    case ExactKind::kBound:
      if (!quantile && !twoSided && xp < 0.0) {
        out = 0.0;
        return 0;
      }
      return IndependentMax(quantile, xp, nu, family.m, out);
    case ExactKind::kOneFactor:
      return OneFactorMax(quantile, twoSided ? 1 : 2, xp, nu, family.count, family.lambda, family.weights, out);
    case ExactKind::kMeanDeviation:
      return MeanDeviationMax(quantile, xp, nu, family.g, family.values, out);
    default:
      return 1;
  }
}

}  // namespace zu::detail
