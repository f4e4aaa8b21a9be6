// Critical value of a comparison statistic at a level, by adjustment method, in closed form from
// the quantile routines of the distributions.
#include "methods/compute_q.h"

#include <cmath>
#include <cstddef>

#include "dist/elementary.h"
#include "dist/f_t.h"
#include "dist/gamma.h"
#include "dist/normal.h"
#include "frame/host_access.h"
#include "frame/messages.h"
#include "methods/comparison_factors.h"
#include "methods/factor_analytic_sizes.h"
#include "zuvarta/common.h"

namespace zu {
namespace detail {

std::int32_t FamilyType(const ComparisonState& state) {
  const std::int32_t type = state.typeInUse;
  return (type == kTypeControlUpper || type == kTypeControlLower) ? static_cast<std::int32_t>(kTypeControl) : type;
}

FamilyCounts CountFamily(const ComparisonState& state) {
  const int k = state.request.k;
  const double* covariance = state.request.covariance;
  std::int32_t g = 0;
  if (covariance != nullptr) {
    for (int i = 0; i < k; ++i) {
      if (greaterQuiet(covariance[packedIndex(static_cast<std::size_t>(i), static_cast<std::size_t>(i))], 0.0)) ++g;
    }
  }
  const bool explicitSelection =
      state.request.results != nullptr && (state.request.comparisonMask != nullptr || state.request.coefficients != nullptr);
  if (explicitSelection) return {state.meansInvolved, state.selectedCount};
  std::int64_t m = 0;
  switch (FamilyType(state)) {
    case kTypeAllPairs:
      m = static_cast<std::int64_t>(g) * (g - 1) / 2;
      break;
    case kTypeControl:
      m = g > 0 ? g - 1 : 0;
      break;
    case kTypeMeanDeviation:
    case kTypeSingleMean:
      m = g;
      break;
    default:
      m = 0;
      break;
  }
  return {g, static_cast<std::int32_t>(m)};
}

std::int64_t FullCount(const ComparisonState& state) {
  const std::int64_t k = state.request.k;
  switch (FamilyType(state)) {
    case kTypeAllPairs:
      return k * (k - 1) / 2;
    case kTypeControl:
      return k - 1;
    case kTypeMeanDeviation:
    case kTypeSingleMean:
      return k;
    default:
      return 0;
  }
}

double DegreesOfFreedom(const ComparisonState& state, std::int32_t index) {
  const double common = state.request.df;
  const double* perComparison = state.request.comparisonDf;
  if (index < 0 || perComparison == nullptr || index >= state.comparisonCount) return common;
  const double nu = perComparison[index];
  if (std::isnan(nu)) return nu;
  return nu <= 0.0 ? common : nu;
}

bool InfiniteDf(double nu) { return std::isnan(nu) || nu > 2147483647.0; }

std::int32_t* EstimabilityMask(const ComparisonState& state) {
  const int k = state.request.k;
  auto* mask = poolAllocArray<std::int32_t>(state.instancePool, static_cast<std::size_t>(k));
  if (mask == nullptr) return nullptr;
  for (int i = 0; i < k; ++i) {
    mask[i] = greaterQuiet(state.request.covariance[packedIndex(static_cast<std::size_t>(i), static_cast<std::size_t>(i))], 0.0);
  }
  return mask;
}

void SortDescending(double* values, int n) {
  bool ordered = true;
  for (int i = 1; i < n && ordered; ++i) ordered = !lessQuiet(values[i - 1], values[i]);
  if (ordered) return;
  int gap = 2;
  while (gap < n) gap *= 2;
  while (gap > 1) {
    gap /= 2;
    for (int i = 0; i + gap < n; ++i) {
      for (int j = i; j >= 0 && lessQuiet(values[j], values[j + gap]); j -= gap) {
        const double t = values[j];
        values[j] = values[j + gap];
        values[j + gap] = t;
      }
    }
  }
}

}  // namespace detail

namespace {

using detail::InfiniteDf;

// The t quantile at level p: two-sided sqrt(F^-1(p; 1, nu)); one-sided sqrt(F^-1(|1 - 2p|; 1, nu)),
// negated for p <= 0.5; the normal quantile ((1 + p)/2 or p) for infinite nu. Missing when the F
// quantile is missing or negative.
double tQuantileAtLevel(double p, double nu, bool twoSided) {
  if (InfiniteDf(nu)) return normalQuantile(twoSided ? (1.0 + p) / 2.0 : p);
  double f = 0.0;
  const double level = twoSided ? p : std::fabs(1.0 - 2.0 * p);
  if (fQuantile(level, 1.0, nu, f) != 0 || std::isnan(f) || f < 0.0) return missingValue();
  const double t = std::sqrt(f);
  return (!twoSided && p <= 0.5) ? -t : t;
}

bool insideUnitInterval(double p) { return greaterQuiet(p, 0.0) && lessQuiet(p, 1.0); }

// The loading line of the versus-control critical value.
void printLoadings(ZuJournal* journal, const double* lambda, int n) {
  detail::JournalLineBuilder line;
  line.append(u" lam = {");
  for (int i = 0; i < n; ++i) line.appendNumber(u" %8g", lambda[i]);
  line.appendClosing(u"}");
  line.print(journal);
}

// Exact critical value for comparisons with a control from the one-factor approximation.
double controlCriticalValue(ZuInstanceHandle* handle, ComparisonState& state, double p, double nu,
                            const detail::FamilyCounts& counts) {
  ZuPool* pool = state.instancePool;
  const int k = state.request.k;
  const int control = state.request.control;
  std::int32_t* mask = detail::EstimabilityMask(state);
  if (mask == nullptr) return missingValue();
  double* loadings = nullptr;
  std::int32_t loadingCount = 0;
  double* w = FactorAnalyticSizes(handle, mask, &loadings, &loadingCount);
  poolFree(pool, mask);
  auto release = [&] {
    poolFree(pool, loadings);
    poolFree(pool, w);
  };
  if (w == nullptr || !greaterQuiet(w[control], 0.0)) {
    if (state.request.stepDown == 0) ReportMessage(handle, status::kFactorApproxFailed);
    release();
    return missingValue();
  }
  if (counts.g == 1) {
    state.structure = -1;
    release();
    return missingValue();
  }
  // Means other than the control with a usable size (not 0, not missing).
  int sized = 0;
  for (int j = 0; j < k; ++j) {
    if (j != control && !std::isnan(w[j]) && w[j] != 0.0) ++sized;
  }
  const int written = loadings != nullptr ? (sized < loadingCount ? sized : loadingCount) : sized;
  const int n = counts.g - 1 > written ? counts.g - 1 : written;
  double* lambda = poolAllocArray<double>(pool, 3 * static_cast<std::size_t>(n > 0 ? n : 1));
  double* weights = poolAllocArray<double>(pool, static_cast<std::size_t>(n > 0 ? n : 1));
  if (lambda == nullptr || weights == nullptr) {
    poolFree(pool, weights);
    poolFree(pool, lambda);
    release();
    return missingValue();
  }
  int count;
  if (loadings != nullptr) {
    for (int i = 0; i < written; ++i) lambda[i] = loadings[i];
    for (int i = 0; i < n; ++i) lambda[i] = std::fabs(lambda[i]);
    count = n;
  } else {
    count = 0;
    for (int j = 0; j < k; ++j) {
      if (j == control || std::isnan(w[j]) || w[j] == 0.0) continue;
      lambda[count++] = std::sqrt(w[j] / (w[j] + w[control]));
    }
  }
  detail::SortDescending(lambda, count);
  if (state.request.debug != 0) printLoadings(handle->journal, lambda, count);

  double result = missingValue();
  if (count > 0 && lessQuiet(lambda[0], detail::kIndependentLoading)) {
    detail::IndependentMax(true, p, nu, counts.m, result);
  } else if (count > 0) {
    for (int i = 0; i < count; ++i) weights[i] = 1.0;
    detail::OneFactorMax(true, state.sidednessInUse == kSideBoth ? 1 : 2, p, nu, count, lambda, weights, result);
  }
  poolFree(pool, weights);
  poolFree(pool, lambda);
  release();
  return result;
}

// Exact critical value of the mean deviations (analysis of means) with the effective sizes as
// weights.
double deviationCriticalValue(ZuInstanceHandle* handle, ComparisonState& state, double p, double nu,
                              const detail::FamilyCounts& counts) {
  ZuPool* pool = state.instancePool;
  const int k = state.request.k;
  std::int32_t* mask = detail::EstimabilityMask(state);
  if (mask == nullptr) return missingValue();
  double* w = FactorAnalyticSizes(handle, mask, nullptr);
  poolFree(pool, mask);
  bool failed = w == nullptr;
  for (int j = 0; j < k && !failed; ++j) failed = isMissing(w[j]) || std::isnan(w[j]);
  if (failed) {
    if (state.request.stepDown == 0) ReportMessage(handle, status::kFactorApproxFailedDeviation);
    poolFree(pool, w);
    return missingValue();
  }
  const int g = counts.g;
  double* values = g > 0 ? poolAllocArray<double>(pool, 4 * static_cast<std::size_t>(g)) : nullptr;
  if (values == nullptr) {
    poolFree(pool, w);
    return missingValue();
  }
  for (int i = 0; i < g && i < k; ++i) values[i] = w[i];
  double result = missingValue();
  detail::MeanDeviationMax(true, p, nu, g, values, result);
  poolFree(pool, values);
  poolFree(pool, w);
  return result;
}

}  // namespace

double ComputeQ(ZuInstanceHandle* handle, double alpha, std::int32_t method, std::int32_t index) {
  ComparisonState* state = stateOf(handle);
  if (state == nullptr || state->request.covariance == nullptr) return missingValue();
  // 1. Nothing is estimable but the control.
  if (state->structure == -1) return missingValue();
  // 2. Means and comparisons.
  const detail::FamilyCounts counts = detail::CountFamily(*state);
  if (counts.m <= 0) return missingValue();
  // 3. Degrees of freedom.
  const double nu = detail::DegreesOfFreedom(*state, index);
  // 4. Methods with a closed form.
  if (method < kMethodUnadjusted || method > kMethodExact || method == kMethodSimulation) return missingValue();

  const double p = 1.0 - alpha;
  const bool twoSided = state->sidednessInUse == kSideBoth;
  const double m = counts.m;
  switch (method) {
    case kMethodUnadjusted:
      return insideUnitInterval(p) ? tQuantileAtLevel(p, nu, twoSided) : missingValue();
    case kMethodBonferroni: {
      const double level = 1.0 - alpha / m;
      return insideUnitInterval(level) ? tQuantileAtLevel(level, nu, twoSided) : missingValue();
    }
    case kMethodSidak: {
      if (std::isnan(p)) return missingValue();
      const double level = modulePow(p, 1.0 / m);
      return insideUnitInterval(level) ? tQuantileAtLevel(level, nu, twoSided) : missingValue();
    }
    case kMethodMaxModulus: {
      double q = missingValue();
      detail::IndependentMax(true, p, nu, m, q);
      return q;
    }
    case kMethodScheffe: {
      const int r = state->rank == -1 ? counts.g - 1 : state->rank;
      if (r <= 0 || std::isnan(p)) return missingValue();
      double value = 0.0;
      if (InfiniteDf(nu)) {
        chiSquareQuantile(p, r, value);
        if (!std::isnan(value)) value /= r;
      } else {
        fQuantile(p, r, nu, value);
      }
      if (std::isnan(value) || value < 0.0) return missingValue();
      return std::sqrt(r * value);
    }
    default:
      break;
  }

  // Method 0: the exact distribution of the comparison type.
  switch (detail::FamilyType(*state)) {
    case kTypeSingleMean:
      if (counts.m != 1 || !insideUnitInterval(p)) return missingValue();
      return tQuantileAtLevel(p, nu, twoSided);
    case kTypeAllPairs: {
      double q = missingValue();
      if (detail::StudentizedRange(true, p, nu, counts.g, q) != 0 || std::isnan(q)) return missingValue();
      return q / 1.4142135623730951;
    }
    case kTypeControl:
      return controlCriticalValue(handle, *state, p, nu, counts);
    case kTypeMeanDeviation:
      return deviationCriticalValue(handle, *state, p, nu, counts);
    default:
      return missingValue();
  }
}

}  // namespace zu
