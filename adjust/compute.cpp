// The compute entry; see compute.h.
//
// Outline of Compute:
//  1. the coefficient record's work vector (n doubles from the work pool, kept in the state);
//  2. reset: critical value missing, factor-analytic size cache dropped, records cleared;
//  3. k < 2 fails for every type but single means;
//  4. single means: methods 0 and -3 are refused; for step-down, simulation and Scheffe the rank
//     of the covariance is the number of Cholesky pivots above 1.110223024625157e-12 times the
//     variance (counted from 0), and the factor is kept where the later stages need it;
//  5. degrees of freedom: a common df of 0 fails; with per-comparison df one must be usable;
//  6. sidedness in force; 7. the control must be a mean;
//  8. structure: 2 when some correlation exceeds 1e-6 in magnitude, else 1 when the present
//     variances differ by more than 1e-6 relative to the larger, else 0;
//  9. estimability of the means;
// 10. with stepDown, the step-down run: a new step-down record, the engine (step_down_engine.h),
//     and its outcome in structure, the journal and the status;
// 11. selection loop with the Scheffe rank of the selected contrasts (singular values above 2e-8).
#include "adjust/compute.h"

#include <cmath>
#include <cstddef>

#include "adjust/comparison_loop.h"
#include "adjust/comparison_statistics.h"
#include "adjust/compute_at_level.h"
#include "adjust/step_down_engine.h"
#include "frame/host_access.h"
#include "frame/messages.h"
#include "frame/state.h"
#include "linalg/cholesky_row.h"
#include "linalg/svd.h"
#include "stepdown/step_down_record.h"
#include "zuvarta/common.h"

namespace zu {
namespace {

// Relative pivot tolerance of the rank factorisation, 5000 machine epsilons.
constexpr double kPivotTolerance = 1.110223024625157e-12;
// Correlations, and variance differences relative to the larger variance, above this make the
// structure correlated or unequal.
constexpr double kStructureTolerance = 1e-6;
// Singular values above this count towards the Scheffe rank of the selected contrasts.
constexpr double kSingularValueTolerance = 2e-08;

enum class Exit { kContinue, kFail, kReject, kOutOfMemory };

double diagonal(const ComparisonState* state, std::int32_t i) {
  return state->request.covariance[packedIndex(static_cast<std::size_t>(i), static_cast<std::size_t>(i))];
}

void freeCoefficientWork(ComparisonState* state) {
  if (state->coefficientWork == nullptr) return;
  ZuCoefficients* coefficients = state->request.coefficients;
  if (coefficients != nullptr && coefficients->work == state->coefficientWork) coefficients->work = nullptr;
  poolFree(state->workPool, state->coefficientWork);
  state->coefficientWork = nullptr;
}

// Step 4: rank of the covariance of single means by a Cholesky factorisation with relative pivot
// tolerance. Returns kReject for a covariance with a missing value or rank 0.
Exit singleMeanRank(ComparisonState* state) {
  const std::int32_t k = state->request.k;
  const std::size_t size = packedSize(static_cast<std::size_t>(k));
  const double* covariance = state->request.covariance;
  for (std::size_t i = 0; i < size; ++i) {
    if (std::isnan(covariance[i])) return Exit::kReject;
  }
  double* factor = poolAllocArray<double>(state->workPool, size);
  if (factor == nullptr) return Exit::kOutOfMemory;
  for (std::size_t i = 0; i < size; ++i) factor[i] = covariance[i];
  state->rank = 0;
  for (std::int32_t j = 0; j < k; ++j) {
    const double d = diagonal(state, j);
    // A zero (or, for a matrix that is no covariance, negative) variance gets the absolute
    // tolerance, so the pivot can never be the square root of a negative number.
    const double tolerance = greaterQuiet(d, 0.0) ? kPivotTolerance * d : kPivotTolerance;
    CholeskyRow(j, factor, tolerance);
    double& pivot = factor[packedIndex(static_cast<std::size_t>(j), static_cast<std::size_t>(j))];
    if (greaterQuiet(pivot, tolerance)) {
      ++state->rank;
    } else {
      pivot = 0.0;
    }
  }
  poolFree(state->workPool, state->choleskyFactor);
  state->choleskyFactor = nullptr;
  const std::int32_t method = state->request.method;
  if (state->request.stepDown != 0 || (method == kMethodSimulation && state->rank > 0)) {
    state->choleskyFactor = factor;
  } else {
    poolFree(state->workPool, factor);
  }
  return state->rank == 0 ? Exit::kReject : Exit::kContinue;
}

// Step 5: degrees of freedom.
bool degreesOfFreedomUsable(const ComparisonState* state) {
  const double df = state->request.df;
  const bool zeroCommon = !std::isnan(df) && df == 0.0;
  const double* comparisonDf = state->request.comparisonDf;
  if (comparisonDf == nullptr) return !zeroCommon;
  bool anyUsable = false;
  for (std::int32_t c = 0; c < state->comparisonCount; ++c) {
    if (std::isnan(comparisonDf[c]) || greaterQuiet(comparisonDf[c], 0.0)) {
      anyUsable = true;
      break;
    }
  }
  if (!anyUsable) return false;
  if (state->request.method == kMethodSimulation && state->controlVariateInUse != 0 && zeroCommon) return false;
  return true;
}

// Step 6: the type and sidedness in force.
void settleSidedness(ComparisonState* state) {
  switch (state->request.comparisonType) {
    case kTypeControlUpper:
      state->sidednessInUse = kSideUpper;
      state->typeInUse = kTypeControl;
      break;
    case kTypeControlLower:
      state->sidednessInUse = kSideLower;
      state->typeInUse = kTypeControl;
      break;
    case kTypeSingleMean:
      break;
    default:
      state->sidednessInUse = kSideBoth;
      break;
  }
}

// Step 8: covariance structure and whether the exact method needs no approximation.
void classifyStructure(ComparisonState* state) {
  const std::int32_t k = state->request.k;
  const double* covariance = state->request.covariance;
  auto present = [](double v) { return !std::isnan(v) && greaterQuiet(v, 0.0); };
  state->structure = 0;
  for (std::int32_t i = 0; i < k && state->structure == 0; ++i) {
    const double cii = diagonal(state, i);
    if (!present(cii)) continue;
    for (std::int32_t j = 0; j < i; ++j) {
      const double cjj = diagonal(state, j);
      if (!present(cjj)) continue;
      const double cij = covariance[packedIndex(static_cast<std::size_t>(i), static_cast<std::size_t>(j))];
      if (greaterQuiet(std::fabs(cij) / (std::sqrt(cii) * std::sqrt(cjj)), kStructureTolerance)) {
        state->structure = 2;
        break;
      }
    }
  }
  bool anyPresent = false;
  if (state->structure == 0) {
    double reference = 0.0;
    for (std::int32_t i = 0; i < k; ++i) {
      const double d = diagonal(state, i);
      if (std::isnan(d)) continue;
      if (!anyPresent) {
        reference = d;
        anyPresent = true;
      } else if (greaterQuiet(std::fabs(d - reference),
                              kStructureTolerance * std::fmax(std::fabs(d), std::fabs(reference)))) {
        state->structure = 1;
        break;
      }
    }
  } else {
    anyPresent = true;
  }
  const std::int32_t type = state->typeInUse;
  if (!anyPresent) {
    state->exactApplies = 1;
  } else if (type == kTypeControl) {
    state->exactApplies = state->structure != 2 ? 1 : 0;
  } else {
    state->exactApplies = state->structure == 0 ? 1 : 0;
  }
}

// Step 9: estimability of the means.
bool meansEstimable(const ComparisonState* state) {
  const std::int32_t k = state->request.k;
  if (!HasCoefficientRows(state)) {
    for (std::int32_t i = 0; i < k; ++i) {
      if (std::isnan(diagonal(state, i))) return false;
    }
    return true;
  }
  const ZuCoefficients* coefficients = state->request.coefficients;
  const std::int64_t n = coefficients->n > 0 ? coefficients->n : 0;
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(k) * n; ++i) {
    if (std::isnan(coefficients->rows[i])) return false;
  }
  return true;
}

// Number of singular values above the tolerance of the rows x n row-major matrix M (destroyed).
// Exhaustion of the scratch arrays gives -2.
std::int32_t singularValueRank(ComparisonState* state, std::int32_t rows, std::int32_t n, double* M) {
  if (rows <= 0 || n <= 0) return 0;
  ZuPool* pool = state->workPool;
  double* V = poolAllocArray<double>(pool, static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  double* w = poolAllocArray<double>(pool, static_cast<std::size_t>(n));
  double* e = poolAllocArray<double>(pool, static_cast<std::size_t>(n));
  std::int32_t rank = -2;
  if (V != nullptr && w != nullptr && e != nullptr) {
    // A failed convergence leaves the values unsorted but still counted: the status is not used.
    (void)SingularValueDecomposition(rows, n, M, V, w, e);
    rank = 0;
    for (std::int32_t i = 0; i < n; ++i) {
      if (greaterQuiet(w[i], kSingularValueTolerance)) ++rank;
    }
  }
  poolFree(pool, V);
  poolFree(pool, w);
  poolFree(pool, e);
  return rank;
}

// Step 11: flags of the selected comparisons, their statistics, the counts of selected
// comparisons and involved means, and the Scheffe rank of the selected contrasts.
Exit selectComparisons(ComparisonState* state) {
  ZuResultRecord* results = state->request.results;
  const std::int32_t k = state->request.k;
  const std::int32_t count = state->comparisonCount;
  const std::int32_t type = state->typeInUse;
  ZuPool* pool = state->workPool;
  auto* used = poolAllocArray<std::int32_t>(pool, static_cast<std::size_t>(k));
  if (used == nullptr) return Exit::kOutOfMemory;
  const bool withContrasts =
      state->request.method == kMethodScheffe && type != kTypeSingleMean && HasCoefficientRows(state);
  const std::int32_t n = withContrasts && state->request.coefficients->n > 0 ? state->request.coefficients->n : 0;
  double* contrasts = nullptr;
  if (withContrasts) {
    contrasts = poolAllocArray<double>(pool, static_cast<std::size_t>(count) * static_cast<std::size_t>(n));
    if (contrasts == nullptr) {
      poolFree(pool, used);
      return Exit::kOutOfMemory;
    }
  }
  const std::int32_t* mask = state->request.comparisonMask;
  poolFree(pool, state->familyMembers);
  state->familyMembers = poolAllocArray<std::int32_t>(pool, count > 0 ? static_cast<std::size_t>(count) : 1);
  if (state->familyMembers == nullptr) {
    poolFree(pool, contrasts);
    poolFree(pool, used);
    return Exit::kOutOfMemory;
  }
  state->selectedCount = 0;
  for (std::int32_t c = 0; c < count; ++c) {
    ZuResultRecord* record = results + c;
    state->cursor = record;
    record->selected = (mask != nullptr && mask[c] == 0) ? 1 : 0;
    double statistic = missingValue();
    if (!ComparisonStatistic(state, c, &statistic)) {
      ClearRecord(record);
      continue;
    }
    if (type != kTypeSingleMean) record->t = statistic;
    // The family adjusted for is the family reported: a selected comparison whose estimate or
    // standard error is unusable has no result and so does not count.
    if (record->selected == 0 || std::isnan(record->estimate) || std::isnan(record->stderror)) continue;
    state->familyMembers[c] = 1;
    std::int32_t a = -1;
    std::int32_t b = -1;
    ComparisonMeans(state, c, &a, &b);
    if (type == kTypeAllPairs || IsVersusControlType(type)) {
      used[a] = 1;
      used[b] = 1;
    } else if (type == kTypeMeanDeviation) {
      used[b] = 1;
    }
    if (contrasts != nullptr) {
      const double* x = state->request.coefficients->work;
      double* row = contrasts + static_cast<std::size_t>(state->selectedCount) * static_cast<std::size_t>(n);
      for (std::int32_t l = 0; l < n; ++l) row[l] = x != nullptr ? x[l] : 0.0;
    }
    ++state->selectedCount;
  }
  state->cursor = nullptr;
  state->meansInvolved = 0;
  for (std::int32_t i = 0; i < k; ++i) state->meansInvolved += used[i] != 0 ? 1 : 0;
  poolFree(pool, used);
  Exit exit = Exit::kContinue;
  if (contrasts != nullptr) {
    const std::int32_t rank = singularValueRank(state, state->selectedCount, n, contrasts);
    if (rank < 0) {
      exit = Exit::kOutOfMemory;
    } else {
      state->rank = rank;
    }
    poolFree(pool, contrasts);
  }
  return exit;
}

// Steps 1 to 9; the exit tells where Compute goes on.
Exit prepare(ComparisonState* state) {
  ZuComparisonRequest& request = state->request;
  // 1. Work vector of the coefficient record.
  if (request.coefficients != nullptr) {
    freeCoefficientWork(state);
    const std::int32_t n = request.coefficients->n > 0 ? request.coefficients->n : 0;
    double* work = poolAllocArray<double>(state->workPool, n > 0 ? static_cast<std::size_t>(n) : 1);
    if (work == nullptr) return Exit::kOutOfMemory;
    request.coefficients->work = work;
    state->coefficientWork = work;
  }
  // 2. Reset.
  state->criticalValue = missingValue();
  poolFree(state->instancePool, state->faSizesCache);
  poolFree(state->instancePool, state->faLoadingsCache);
  state->faSizesCache = nullptr;
  state->faLoadingsCache = nullptr;
  poolFree(state->workPool, state->familyMembers);
  state->familyMembers = nullptr;
  if (request.results != nullptr) {
    for (std::int32_t c = 0; c < state->comparisonCount; ++c) ClearRecord(request.results + c);
  }
  // 3.
  state->rank = -1;
  const std::int32_t type = request.comparisonType;
  if (request.k < 2 && type != kTypeSingleMean) return Exit::kFail;
  // 4.
  if (type == kTypeSingleMean) {
    if (request.method == kMethodExact || request.method == kMethodMaxModulus) return Exit::kReject;
    const bool rankNeeded = request.stepDown != 0 || request.method == kMethodSimulation ||
                            request.method == kMethodScheffe;
    if (rankNeeded) {
      const Exit exit = singleMeanRank(state);
      if (exit != Exit::kContinue) return exit;
    }
  }
  // 5.
  if (!degreesOfFreedomUsable(state)) return Exit::kFail;
  // 6.
  settleSidedness(state);
  // 7.
  if (request.control < 0 || request.control >= request.k) return Exit::kFail;
  // 8.
  classifyStructure(state);
  // 9.
  if (!meansEstimable(state)) return Exit::kFail;
  return Exit::kContinue;
}

// Step 10: the step-down run. A new record replaces the earlier one (its arrays included), the
// engine runs, and its status word decides: out of memory ends Compute (structure 0x827fe80a);
// the time limit sets structure to 0x827fe809 (a negative value: Compute still selects the
// comparisons and marks the instance computed) and warns with the limit in seconds;
// a missing statistic marks the engine inconclusive, warns, and makes Compute fail with
// 0x827fe813 (the step-down p-values are then missing: the record has no positions).
Exit stepDownRun(ZuInstanceHandle* handle, ComparisonState* state, std::uint32_t& result) {
  state->engineInconclusive = 0;
  if (auto* earlier = static_cast<StepDownRecord*>(state->stepDownRecord); earlier != nullptr) {
    ReleaseStepDownArrays(state, earlier);
    poolFree(state->workPool, earlier);
    state->stepDownRecord = nullptr;
  }
  auto* record = poolAllocArray<StepDownRecord>(state->workPool, 1);
  if (record == nullptr) {
    state->structure = static_cast<std::int32_t>(status::kOutOfMemory);
    return Exit::kOutOfMemory;
  }
  state->stepDownRecord = record;
  RunStepDown(handle);
  switch (record->status) {
    case kStepDownOutOfMemory:
      state->structure = static_cast<std::int32_t>(status::kOutOfMemory);
      return Exit::kOutOfMemory;
    case kStepDownTimeLimit:
      state->structure = static_cast<std::int32_t>(status::kSetTimeLimit);
      ReportMessage(handle, status::kSetTimeLimit, static_cast<std::int64_t>(state->request.timeLimit));
      break;
    case kStepDownMissingStatistic:
      state->engineInconclusive = 1;
      ReportMessage(handle, status::kEngineInconclusive);
      result = status::kNotEstimable;
      break;
    default:
      break;
  }
  return Exit::kContinue;
}

// Out of memory: the records keep nothing of this run (a statistic computed before the failure
// would otherwise read as a result), and the instance counts as not computed, so that
// ComputeAtLevel refuses to go on from a half-prepared state.
std::uint32_t outOfMemory(ZuInstanceHandle* handle, ComparisonState* state) {
  state->cursor = nullptr;
  if (state->request.results != nullptr) {
    for (std::int32_t c = 0; c < state->comparisonCount; ++c) ClearRecord(state->request.results + c);
  }
  state->computed = 0;
  ReportMessage(handle, status::kOutOfMemory);
  return status::kFailed;
}

void fillStatistics(ComparisonState* state) {
  ZuResultRecord* results = state->request.results;
  for (std::int32_t c = 0; c < state->comparisonCount; ++c) {
    ZuResultRecord* record = results != nullptr ? results + c : nullptr;
    state->cursor = record;
    double statistic = missingValue();
    if (!ComparisonStatistic(state, c, &statistic)) {
      ClearRecord(record);
      continue;
    }
    if (record != nullptr && state->typeInUse != kTypeSingleMean) record->t = statistic;
  }
  state->cursor = nullptr;
}

}  // namespace

std::uint32_t FillComparisons(ZuInstanceHandle* handle, int mode) {
  ComparisonState* state = stateOf(handle);
  if (state == nullptr) return 0;
  if (mode == 1) return FillComparisonsAtLevel(handle);
  fillStatistics(state);
  return 0;
}

std::uint32_t Compute(ZuInstanceHandle* handle) {
  ComparisonState* state = stateOf(handle);
  if (state == nullptr) return status::kFailed;
  state->memoryExhausted = 0;
  std::uint32_t result = status::kOk;
  Exit exit = prepare(state);
  if (exit == Exit::kOutOfMemory) return outOfMemory(handle, state);
  if (exit == Exit::kReject) {
    state->comparisonCount = 0;
    exit = Exit::kFail;
  }
  if (exit == Exit::kFail) {
    state->structure = -1;
    result = status::kNotEstimable;
  }
  // 10. The step-down run, for a request that passed steps 1 to 9.
  if (exit == Exit::kContinue && state->request.stepDown != 0) {
    if (stepDownRun(handle, state, result) == Exit::kOutOfMemory) return outOfMemory(handle, state);
  }
  if (state->structure != -1 && state->request.results != nullptr) {
    if (selectComparisons(state) == Exit::kOutOfMemory) return outOfMemory(handle, state);
  }
  // A statistic whose arrays could not be allocated reads as not selected: the run has failed.
  if (state->memoryExhausted != 0) return outOfMemory(handle, state);
  if (state->structure >= 0) {
    state->computed = 1;
    return result;
  }
  if (result == status::kNotEstimable) ReportMessage(handle, status::kNotEstimable);
  if (state->request.results != nullptr) fillStatistics(state);
  if (state->memoryExhausted != 0) return outOfMemory(handle, state);
  state->computed = 1;
  return result;
}

}  // namespace zu
