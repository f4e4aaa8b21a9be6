// Critical values, adjusted p-values and the completed result records; see compute_at_level.h.
#include "adjust/compute_at_level.h"

#include <cmath>
#include <cstddef>

#include "adjust/comparison_loop.h"
#include "adjust/comparison_statistics.h"
#include "frame/host_access.h"
#include "frame/messages.h"
#include "frame/state.h"
#include "methods/compute_p.h"
#include "methods/compute_q.h"
#include "zuvarta/common.h"

namespace zu {
namespace {

// The critical value that applies to comparison c.
double criticalValueFor(const ComparisonState* state, std::int32_t c) {
  if (state->request.comparisonDf != nullptr && state->comparisonCriticalValues != nullptr) {
    return state->comparisonCriticalValues[c];
  }
  return state->criticalValue;
}

// The level-dependent fields of the record of comparison c, from its estimate (in the
// statistic's orientation) and standard error and from cumulative, P(max <= statistic).
void completeRecord(ComparisonState* state, ZuResultRecord* record, std::int32_t c) {
  double* adjusted = state->adjustedP;
  const double q = criticalValueFor(state, c);
  record->lower = missingValue();
  record->upper = missingValue();
  record->adjustedP = missingValue();
  // Versus control the statistic reads control minus mean i; the record reads mean i minus control.
  if (IsVersusControlType(state->typeInUse) && !std::isnan(record->estimate)) record->estimate = -record->estimate;
  const double estimate = record->estimate;
  const double se = record->stderror;
  if (std::isnan(estimate) || std::isnan(state->request.scale) || record->selected == 0 || adjusted == nullptr ||
      state->structure == -1) {
    record->t = missingValue();
    if (record->selected == 0) record->estimate = missingValue();
    if (adjusted != nullptr) adjusted[c] = missingValue();
    return;
  }
  if (!std::isnan(adjusted[c])) record->adjustedP = 1.0 - adjusted[c];
  if (std::isnan(se)) {
    record->t = missingValue();
  } else if (se == 0.0 || RatioOverflows(estimate, se)) {
    // An infinite statistic (a zero standard error, or a ratio beyond the largest double) is
    // shown as the special missing value of I (+) or M (-).
    if (estimate > 0.0) {
      record->t = SpecialMissing('I');
    } else if (estimate < 0.0) {
      record->t = SpecialMissing('M');
    } else {
      record->t = missingValue();
    }
  } else {
    record->t = estimate / se;
  }
  if (std::isnan(record->t)) record->selected = 0;
  if (!std::isnan(q) && !std::isnan(se)) {
    record->lower = estimate - q * se;
    record->upper = estimate + q * se;
  }
}

// Out of memory: whatever this call computed is withdrawn (critical values, adjusted p-values and
// the level-dependent fields of the records become missing), so that no value computed while
// memory ran out -- a probability that fell back to 0 or 1, a missing critical value -- can be
// read as a result; then the failure is reported.
std::uint32_t outOfMemory(ZuInstanceHandle* handle, ComparisonState* state) {
  state->cursor = nullptr;
  state->criticalValue = missingValue();
  const std::int32_t count = state->comparisonCount;
  for (std::int32_t c = 0; c < count; ++c) {
    if (state->comparisonCriticalValues != nullptr) state->comparisonCriticalValues[c] = missingValue();
    if (state->adjustedP != nullptr) state->adjustedP[c] = missingValue();
    if (state->request.results != nullptr) {
      ZuResultRecord* record = state->request.results + c;
      record->lower = missingValue();
      record->upper = missingValue();
      record->adjustedP = missingValue();
    }
  }
  ReportMessage(handle, status::kOutOfMemory);
  return status::kOutOfMemory;
}

}  // namespace

std::uint32_t FillComparisonsAtLevel(ZuInstanceHandle* handle) {
  ComparisonState* state = stateOf(handle);
  if (state == nullptr) return 0;
  ZuResultRecord* results = state->request.results;
  const std::int32_t* mask = state->request.comparisonMask;
  const std::int32_t method = state->request.method;
  for (std::int32_t c = 0; c < state->comparisonCount; ++c) {
    ZuResultRecord* record = results != nullptr ? results + c : nullptr;
    state->cursor = record;
    if (record != nullptr) record->selected = (mask != nullptr && mask[c] == 0) ? 1 : 0;
    double statistic = missingValue();
    if (!ComparisonStatistic(state, c, &statistic)) {
      // No two valid means (control outside 0..k-1): nothing is computed for this comparison.
      ClearRecord(record);
      if (state->adjustedP != nullptr) state->adjustedP[c] = missingValue();
      continue;
    }
    if (state->adjustedP != nullptr) state->adjustedP[c] = ComputeP(handle, statistic, method, c);
    if (record != nullptr) completeRecord(state, record, c);
  }
  state->cursor = nullptr;
  return 0;
}

void RefillRecords(ZuInstanceHandle* handle) {
  ComparisonState* state = stateOf(handle);
  if (state == nullptr || state->request.results == nullptr) return;
  for (std::int32_t c = 0; c < state->comparisonCount; ++c) {
    ZuResultRecord* record = state->request.results + c;
    state->cursor = record;
    std::int32_t a = -1;
    std::int32_t b = -1;
    if (!ComparisonMeans(state, c, &a, &b)) {
      ClearRecord(record);
      if (state->adjustedP != nullptr) state->adjustedP[c] = missingValue();
      continue;
    }
    completeRecord(state, record, c);
  }
  state->cursor = nullptr;
}

std::uint32_t ComputeAtLevel(ZuInstanceHandle* handle) {
  ComparisonState* state = stateOf(handle);
  if (state == nullptr) return status::kFailed;
  state->memoryExhausted = 0;
  if (state->computed == 0) {
    ReportMessage(handle, status::kNotComputed);
    return state->memoryExhausted != 0 ? outOfMemory(handle, state) : status::kFailed;
  }
  const std::int32_t count = state->comparisonCount;
  const std::size_t slots = count > 0 ? static_cast<std::size_t>(count) : 1;
  const double alpha = state->request.alpha;
  const std::int32_t method = state->request.method;
  if (state->request.comparisonDf != nullptr) {
    poolFree(state->workPool, state->comparisonCriticalValues);
    state->comparisonCriticalValues = poolAllocArray<double>(state->workPool, slots);
    if (state->comparisonCriticalValues == nullptr) return outOfMemory(handle, state);
    for (std::int32_t c = 0; c < count; ++c) state->comparisonCriticalValues[c] = ComputeQ(handle, alpha, method, c);
  } else {
    state->criticalValue = ComputeQ(handle, alpha, method, -1);
  }
  if (state->memoryExhausted != 0) return outOfMemory(handle, state);
  if (state->request.estimates != nullptr) {
    poolFree(state->workPool, state->adjustedP);
    state->adjustedP = poolAllocArray<double>(state->workPool, slots);
    if (state->adjustedP == nullptr) return outOfMemory(handle, state);
    FillComparisonsAtLevel(handle);
    for (std::int32_t c = 0; c < count; ++c) {
      if (!std::isnan(state->adjustedP[c])) state->adjustedP[c] = 1.0 - state->adjustedP[c];
    }
  }
  // A probability, a statistic or a message that could not get its memory.
  if (state->memoryExhausted != 0) return outOfMemory(handle, state);
  return status::kOk;
}

}  // namespace zu
