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
#include "methods/exact_family.h"
#include "zuvarta/common.h"

namespace zu {
namespace detail {

std::int32_t FamilyType(const ComparisonState& state) {
  const std::int32_t type = state.typeInUse;
  return (type == kTypeControlUpper || type == kTypeControlLower) ? static_cast<std::int32_t>(kTypeControl) : type;
}

namespace {

double varianceOf(const ComparisonState& state, int i) {
  return state.request.covariance[packedIndex(static_cast<std::size_t>(i), static_cast<std::size_t>(i))];
}

// A mean with a known variance (0 included) can take part in a comparison.
bool varianceKnown(const ComparisonState& state, int i) { return greaterEqualQuiet(varianceOf(state, i), 0.0); }

// Whether the difference of means a and b has a positive variance (both variances known).
bool differenceUsable(const ComparisonState& state, int a, int b) {
  if (!varianceKnown(state, a) || !varianceKnown(state, b)) return false;
  const double cab =
      state.request.covariance[packedIndex(static_cast<std::size_t>(a > b ? a : b), static_cast<std::size_t>(a > b ? b : a))];
  return greaterQuiet(varianceOf(state, a) + varianceOf(state, b) - 2.0 * cab, 0.0);
}

// The family read from the covariance alone, for an instance without result records: the
// comparisons whose estimate has a positive variance.
FamilyCounts familyFromCovariance(const ComparisonState& state) {
  const int k = state.request.k;
  const int control = state.request.control;
  std::int64_t m = 0;
  std::int32_t g = 0;
  switch (FamilyType(state)) {
    case kTypeAllPairs:
      for (int i = 0; i < k; ++i) {
        bool involved = false;
        for (int j = 0; j < k; ++j) {
          if (j == i || !differenceUsable(state, i, j)) continue;
          involved = true;
          if (j > i) ++m;
        }
        if (involved) ++g;
      }
      break;
    case kTypeControl:
      if (control < 0 || control >= k) break;
      for (int j = 0; j < k; ++j) {
        if (j != control && differenceUsable(state, j, control)) ++m;
      }
      g = m > 0 ? static_cast<std::int32_t>(m) + 1 : 0;
      break;
    case kTypeMeanDeviation:
      for (int i = 0; i < k; ++i) g += varianceKnown(state, i) ? 1 : 0;
      m = g;
      break;
    case kTypeSingleMean:
      for (int i = 0; i < k; ++i) g += greaterQuiet(varianceOf(state, i), 0.0) ? 1 : 0;
      m = g;
      break;
    default:
      break;
  }
  return {g, static_cast<std::int32_t>(m)};
}

}  // namespace

FamilyStart StartFamily(ZuInstanceHandle* handle) {
  ComparisonState* state = stateOf(handle);
  if (state == nullptr || state->request.covariance == nullptr) return {};
  if (state->structure == -1) return {};
  const FamilyCounts counts = CountFamily(*state);
  if (counts.m <= 0) return {};
  return {state, counts};
}

FamilyCounts CountFamily(const ComparisonState& state) {
  if (state.request.covariance == nullptr) return {0, 0};
  // Compute's selection loop counted the reported comparisons and the means they involve.
  if (state.request.results != nullptr && state.familyMembers != nullptr) return {state.meansInvolved, state.selectedCount};
  return familyFromCovariance(state);
}

bool IsFamilyMember(const ComparisonState& state, std::int32_t c) {
  if (c < 0 || c >= state.comparisonCount) return false;
  if (state.request.results != nullptr && state.familyMembers != nullptr) return state.familyMembers[c] != 0;
  const int k = state.request.k;
  const int control = state.request.control;
  switch (FamilyType(state)) {
    case kTypeControl: {
      if (control < 0 || control >= k) return false;
      const int j = c < control ? c : c + 1;
      return differenceUsable(state, j, control);
    }
    case kTypeMeanDeviation:
      return varianceKnown(state, c);
    case kTypeSingleMean:
      return greaterQuiet(varianceOf(state, c), 0.0);
    default:
      return false;  // all pairs never needs the members one by one
  }
}

std::int32_t ScheffeRank(const ComparisonState& state, const FamilyCounts& counts) {
  if (state.rank != -1) return state.rank;
  // Deviations of s < k means from a weighted average with positive weights are linearly
  // independent; all k of them span k - 1 dimensions.
  if (FamilyType(state) == kTypeMeanDeviation) return counts.m < state.request.k ? counts.m : state.request.k - 1;
  return counts.g - 1;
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

}  // namespace

double ComputeQ(ZuInstanceHandle* handle, double alpha, std::int32_t method, std::int32_t index) {
  // 1-2. The state and the family (missing when nothing is estimable but the control, or there
  // is no comparison).
  const auto [state, counts] = detail::StartFamily(handle);
  if (state == nullptr) return missingValue();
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
      const int r = detail::ScheffeRank(*state, counts);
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

  // Method 0: the exact distribution of the comparison type for the reported family.
  return detail::EvaluateExact(handle, *state, counts, true, p, nu, [&] {
    return insideUnitInterval(p) ? tQuantileAtLevel(p, nu, twoSided) : missingValue();
  });
}

}  // namespace zu
