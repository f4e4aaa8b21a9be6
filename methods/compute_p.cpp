// Probability of the family's maximum statistic at a value, by adjustment method.
#include "methods/compute_p.h"

#include <cmath>
#include <cstddef>

#include "dist/elementary.h"
#include "dist/f_t.h"
#include "frame/host_access.h"
#include "frame/state.h"
#include "methods/compute_q.h"
#include "methods/exact_family.h"
#include "stepdown/step_down_record.h"
#include "zuvarta/common.h"

namespace zu {
namespace {

// P(|T| <= x) = F(x^2; 1, nu) for both sides, P(T <= x) otherwise.
double singleComparison(double x, double nu, bool twoSided) {
  return twoSided ? fCumulative(x * x, 1.0, nu) : tCumulative(x, nu);
}

double clampUnit(double x) {
  if (x < 0.0) return 0.0;
  if (x > 1.0) return 1.0;
  return x;
}

// Number of simulated maxima stored by the last run: the block size after a run in several
// blocks, else trunc(N). 0 when N is not a usable count.
std::int64_t storedMaxima(const ComparisonState& state) {
  const double N = state.sampleSizeInUse;
  if (!(greaterEqualQuiet(N, 1.0) && lessQuiet(N, 9.0e15))) return 0;
  const std::int64_t total = static_cast<std::int64_t>(N);
  const std::int64_t block = state.blockSizeInUse;
  if (state.request.singleBlock == 0 && block > 0 && block < total) return block;
  return total;
}

// Simulation estimate of P(max <= x): the share of stored maxima at or below x, or with the
// control variate 1 - alpha - (A - B)/N against the exact critical value Xc at alpha.
double simulatedProbability(ZuInstanceHandle* handle, const ComparisonState& state, double x) {
  const double* S = state.simulatedMaxima;
  const std::int64_t n = storedMaxima(state);
  if (S == nullptr || n <= 0) return missingValue();
  const double* Y = state.companionMaxima;
  double Xc = missingValue();
  if (state.controlVariateInUse != 0 && Y != nullptr) {
    Xc = ComputeQ(handle, state.request.alpha, kMethodExact, -1);
  }
  if (std::isnan(Xc)) {
    std::int64_t below = 0;
    for (std::int64_t j = 0; j < n; ++j) below += lessEqualQuiet(S[j], x) ? 1 : 0;
    return static_cast<double>(below) / static_cast<double>(n);
  }
  std::int64_t A = 0;
  std::int64_t B = 0;
  for (std::int64_t j = 0; j < n; ++j) {
    if (lessQuiet(x, S[j]) && lessEqualQuiet(Y[j], Xc)) ++A;
    if (lessEqualQuiet(S[j], x) && greaterQuiet(Y[j], Xc)) ++B;
  }
  const double alpha = state.request.alpha;
  const double cp = 1.0 - alpha - static_cast<double>(A - B) / static_cast<double>(n);
  return std::isnan(cp) ? missingValue() : clampUnit(cp);
}

// A statistic above this in magnitude lies beyond every critical value; its square would come
// close to overflowing.
constexpr double kHugeStatistic = 1e150;

// The step-down adjustment of comparison index from the record's positions (the positions of a
// comparison are consecutive: they serve its step).
struct StepDownLookup {
  bool settled = false;  // the result is `value`, nothing else is computed
  double value = 0.0;    // P(max <= q) = 1 - the step-down adjusted p-value, or missing
  double R = 0.0;        // Bonferroni without per-position values: the largest earlier value
  double m = 0.0;        // ... and the largest set size of the comparison's positions
};

StepDownLookup stepDownLookup(const ComparisonState& state, std::int32_t method, std::int32_t index) {
  StepDownLookup out;
  const auto* record = static_cast<const StepDownRecord*>(state.stepDownRecord);
  // Without positions (the engine met a missing statistic, or ran out of memory) there is no
  // step-down value; a single-step value in its place would pass for one.
  if (record == nullptr || record->positionCount <= 0 || record->stepOfPosition == nullptr ||
      record->comparisonOfStep == nullptr || record->status == kStepDownMissingStatistic ||
      record->status == kStepDownOutOfMemory) {
    out.settled = true;
    out.value = missingValue();
    return out;
  }
  const std::int32_t n = record->positionCount;
  const std::int32_t m = state.comparisonCount;
  auto comparisonAt = [&](std::int32_t l) { return record->comparisonOfStep[record->stepOfPosition[l]]; };
  std::int32_t first = -1;
  for (std::int32_t l = 0; l < n && first < 0; ++l) {
    if (comparisonAt(l) == index) first = l;
  }
  // The largest value over the positions before the comparison's first one and over its own run
  // of positions; missing when one of them is missing.
  auto largest = [&](const double* values, std::int32_t end) {
    double M = 0.0;
    for (std::int32_t l = 0; l < end; ++l) {
      if (std::isnan(values[l])) return missingValue();
      if (values[l] > M) M = values[l];
    }
    return M;
  };
  if (record->positionP != nullptr) {
    out.settled = true;
    if (first < 0) {
      out.value = missingValue();
      return out;
    }
    std::int32_t end = first;
    while (end < n && comparisonAt(end) == index) ++end;
    const double M = largest(record->positionP, end);
    out.value = std::isnan(M) ? missingValue() : 1.0 - M;
    return out;
  }
  if (method == kMethodBonferroni) {
    std::int32_t size = 0;
    for (std::int32_t l = first < 0 ? n : first; l < n; ++l) {
      if (comparisonAt(l) != index) continue;
      const std::int32_t* row = record->membership + static_cast<std::size_t>(l) * static_cast<std::size_t>(m);
      std::int32_t count = 0;
      for (std::int32_t s = 0; s < m; ++s) count += row[s] != 0 ? 1 : 0;
      if (count > size) size = count;
    }
    out.m = size;
    const double R = first > 0 ? largest(record->bonferroniValues, first) : 0.0;
    if (std::isnan(R)) {
      out.settled = true;
      out.value = missingValue();
      return out;
    }
    out.R = clampUnit(R);
  }
  return out;
}

}  // namespace

// Under step-down, when the engine left per-position p-values, q and method are not used: the
// answer is read from the positions (step 5).
double ComputeP(ZuInstanceHandle* handle, double q, std::int32_t method, std::int32_t index) {
  // 1-3. The state and the family (missing when it is not estimable, also with a control out of
  // range, or has no comparison); both sides read |q|.
  const auto [state, counts] = detail::StartFamily(handle);
  if (state == nullptr || std::isnan(q)) return missingValue();
  const bool twoSided = state->sidednessInUse == kSideBoth;
  const double x = twoSided ? std::fabs(q) : q;
  // 4. Step-down needs every comparison of the type.
  if (state->request.stepDown != 0 && counts.m < detail::FullCount(*state)) return missingValue();
  // 5. Step-down: the per-position values of the engine, when it left them, are the answer.
  double m = counts.m;
  double R = 0.0;
  const bool stepDown = state->request.stepDown != 0 && index >= 0;
  if (stepDown) {
    const StepDownLookup lookup = stepDownLookup(*state, method, index);
    if (lookup.settled) return lookup.value;
    if (method == kMethodBonferroni) {
      m = lookup.m;
      R = lookup.R;
    }
  }
  // An infinite statistic (an estimate whose ratio to its standard error overflows), or one whose
  // square would overflow, lies beyond every critical value.
  if (std::fabs(x) > kHugeStatistic) return x > 0.0 ? 1.0 : 0.0;
  // 6. Degrees of freedom and the critical value the fallback compares with.
  const double nu = detail::DegreesOfFreedom(*state, index);
  double P = state->criticalValue;
  if (index >= 0 && state->comparisonCriticalValues != nullptr && index < state->comparisonCount) {
    P = state->comparisonCriticalValues[index];
  }

  // 7. By method.
  switch (method) {
    case kMethodUnadjusted:
      return singleComparison(x, nu, twoSided);
    case kMethodBonferroni: {
      const double cp1 = singleComparison(x, nu, twoSided);
      if (std::isnan(cp1)) return missingValue();
      const double cp = clampUnit(1.0 - m * (1.0 - cp1));
      return stepDown && 1.0 - R < cp ? 1.0 - R : cp;
    }
    case kMethodSidak: {
      const double cp1 = singleComparison(x, nu, twoSided);
      if (std::isnan(cp1)) return missingValue();
      return modulePow(cp1, m);
    }
    case kMethodMaxModulus: {
      if (!twoSided && x < 0.0) return 0.0;
      double cp = missingValue();
      detail::IndependentMax(false, x, nu, m, cp);
      return cp;
    }
    case kMethodScheffe: {
      const int r = detail::ScheffeRank(*state, counts);
      if (!twoSided && x < 0.0) return 0.0;
      if (r <= 0) return missingValue();
      return fCumulative(x * x / r, r, nu);
    }
    case kMethodSimulation:
      return simulatedProbability(handle, *state, x);
    case kMethodExact:
      break;
    default:
      return missingValue();
  }

  detail::ExactKind prepared = detail::ExactKind::kNone;
  const double exact = detail::EvaluateExact(handle, *state, counts, false, x, nu,
                                             [&] { return singleComparison(x, nu, twoSided); }, &prepared);
  const bool earlyExit = prepared == detail::ExactKind::kEarlyExit;
  // A failed exact probability keeps the decision at the level: 0 below the critical value,
  // 1 at or above it. Not when memory ran out: that is reported by the operation, and a value
  // standing in for the probability would pass for a result.
  if (std::isnan(exact) && !earlyExit && state->memoryExhausted == 0 && !std::isnan(P)) return x < P ? 0.0 : 1.0;
  return exact;
}

}  // namespace zu
