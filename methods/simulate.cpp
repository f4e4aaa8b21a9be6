// Simulate; see simulate.h.
#include "methods/simulate.h"

#include <cfenv>
#include <cmath>
#include <cstddef>

#include "frame/host_access.h"
#include "frame/messages.h"
#include "methods/compute_p.h"
#include "methods/compute_q.h"
#include "methods/run_simulation.h"
#include "stepdown/ordering.h"
#include "zuvarta/common.h"

namespace zu {
namespace {

// The methods of the diagnostic rows, in row order, with their line labels.
constexpr std::int32_t kDiagnosticMethods[6] = {kMethodExact,  kMethodUnadjusted, kMethodBonferroni,
                                                kMethodSidak,  kMethodMaxModulus, kMethodScheffe};
constexpr const ZuChar* kDiagnosticLines[6] = {
    u"ComputeP(qc) = %8g, sim.pc = %8g", u"ComputeP(qt) = %8g, sim.pt = %8g", u"ComputeP(qb) = %8g, sim.pb = %8g",
    u"ComputeP(qd) = %8g, sim.pd = %8g", u"ComputeP(qm) = %8g, sim.pm = %8g", u"ComputeP(qf) = %8g, sim.pf = %8g"};

// One diagnostic line: formatted into 1024 characters and printed at severity 0; a line whose
// formatting fails is not printed.
template <class... Args>
void printLine(ZuInstanceHandle* handle, const ZuChar* format, Args... args) {
  const ZuHostTable* host = hostTable();
  if (host == nullptr || handle->journal == nullptr) return;
  ZuChar line[1024];
  std::int64_t length = 0;
  if (host->FormatToBuffer(nullptr, format, 0, line, 1024, &length, args...) != 0) return;
  JournalLine(handle->journal, 0, line, 0);
}

// The caller's code runs with the caller's floating-point environment, not the module's traps.
void callCompletion(ZuInstanceHandle* handle) {
  if (handle->progress == nullptr || handle->progress->completion == nullptr) return;
  std::fenv_t saved;
  std::feholdexcept(&saved);
  handle->progress->completion(handle);
  std::fesetenv(&saved);
}

// After a failure past the row layout: the records are rebuilt (the statistics of the rows were
// computed on them) with the adjusted p-values ComputeAtLevel left, unchanged.
void restoreRecords(ZuInstanceHandle* handle, const SimulationServices& services) {
  ComparisonState* state = stateOf(handle);
  ZuResultRecord* results = state->request.results;
  if (results == nullptr) return;
  services.refillRecords(handle);
  const double* adjusted = state->adjustedP;
  if (adjusted == nullptr) return;
  for (std::int32_t c = 0; c < state->comparisonCount; ++c) {
    if (!std::isnan(results[c].adjustedP)) results[c].adjustedP = adjusted[c];
  }
}

// Out of memory after the rows: nothing this call computed may pass for a result.
std::uint32_t withdraw(ZuInstanceHandle* handle) {
  ComparisonState* state = stateOf(handle);
  state->cursor = nullptr;
  state->criticalValue = missingValue();
  for (std::int32_t c = 0; c < state->comparisonCount; ++c) {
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

// A failure after the rows: the records are restored; a pending out-of-memory is reported.
std::uint32_t failAfterRows(ZuInstanceHandle* handle, const SimulationServices& services, std::uint32_t code) {
  ComparisonState* state = stateOf(handle);
  state->cursor = nullptr;
  restoreRecords(handle, services);
  if (state->memoryExhausted != 0 && code != status::kOutOfMemory) {
    ReportMessage(handle, status::kOutOfMemory);
    return status::kOutOfMemory;
  }
  return code;
}

// The two means a comparison line names: all pairs (i, j); versus control the control, then j;
// for the per-mean types -1 and the mean.
void lineMeans(const ComparisonState* state, std::int32_t c, std::int64_t* a, std::int64_t* b) {
  std::int32_t first = -1;
  std::int32_t second = c;
  if (IndexToPair(state, c, &first, &second) != 1) {
    first = -1;
    second = c;
  }
  *a = first;
  *b = second;
}

}  // namespace

std::uint32_t Simulate(ZuInstanceHandle* handle, const SimulationServices& services) {
  ComparisonState* state = stateOf(handle);
  if (state == nullptr) return status::kFailed;
  auto* record = static_cast<ZuSimulationRecord*>(state->simulationRecord);
  // 1. Nothing to simulate, or nothing computed yet.
  if (record == nullptr) return status::kOk;
  state->memoryExhausted = 0;
  if (state->computed == 0) {
    ReportMessage(handle, status::kNotComputed);
    if (state->memoryExhausted != 0) return withdraw(handle);
    return status::kFailed;
  }
  const ZuComparisonRequest& request = state->request;
  if (state->structure == -1 || request.covariance == nullptr) {
    ReportMessage(handle, status::kNotEstimable);
    return status::kNotEstimable;
  }
  // 2. Every mean needs a positive variance (a missing one counts as not positive).
  const std::int32_t k = request.k;
  for (std::int32_t i = 0; i < k; ++i) {
    const double variance = request.covariance[packedIndex(static_cast<std::size_t>(i), static_cast<std::size_t>(i))];
    if (std::isnan(variance) || !(variance > 0.0)) {
      if (state->engineInconclusive != 0) {
        state->engineInconclusive = 0;
      } else {
        ReportMessage(handle,
                      state->typeInUse == kTypeSingleMean ? status::kVarianceNotPositiveMeans : status::kVarianceNotPositive,
                      static_cast<std::int64_t>(i));
      }
      state->structure = -1;
      return status::kNotEstimable;
    }
  }

  // 3. The rows: comparisons, diagnostic critical values, extra points.
  const std::int32_t m = state->comparisonCount;
  const bool diagnostic = request.diagnostic != 0;
  const std::int32_t extra = request.extraPoints != nullptr && request.extraPointCount > 0 ? request.extraPointCount : 0;
  const std::int64_t rowCount = static_cast<std::int64_t>(m) + (diagnostic ? 6 : 0) + extra;
  record->seed = static_cast<std::uint32_t>(state->seedInUse);
  auto* rows = poolAllocArray<ZuSimulationRow>(state->instancePool, static_cast<std::size_t>(rowCount > 0 ? rowCount : 1));
  if (rows == nullptr) {
    ReportMessage(handle, status::kOutOfMemory);
    return status::kOutOfMemory;
  }
  poolFree(state->instancePool, record->rows);
  record->rows = rows;
  record->rowCount = static_cast<std::int32_t>(rowCount);
  const std::int32_t family = detail::FamilyType(*state);
  const std::int32_t rowMethod = (family == kTypeAllPairs || family == kTypeControl) ? kMethodExact : kMethodBonferroni;
  const std::int32_t* mask = request.comparisonMask;
  for (std::int32_t c = 0; c < m; ++c) {
    ZuResultRecord* result = request.results != nullptr ? request.results + c : nullptr;
    state->cursor = result;
    // The flag from the mask, then the statistic settles it, as in Compute's selection.
    if (result != nullptr) result->selected = (mask != nullptr && mask[c] == 0) ? 1 : 0;
    double q = missingValue();
    services.statistic(state, c, &q);
    rows[c].q = q;
    rows[c].computedP = ComputeP(handle, q, rowMethod, c);
  }
  state->cursor = nullptr;
  const double alpha = request.alpha;
  if (diagnostic) {
    for (int d = 0; d < 6; ++d) {
      ZuSimulationRow& row = rows[m + d];
      row.q = ComputeQ(handle, alpha, kDiagnosticMethods[d], -1);
      row.computedP = d == 0 ? 1.0 - alpha : ComputeP(handle, row.q, kMethodExact, -1);
    }
  }
  for (std::int32_t j = 0; j < extra; ++j) {
    ZuSimulationRow& row = rows[static_cast<std::int64_t>(m) + (diagnostic ? 6 : 0) + j];
    row.q = request.extraPoints[j];
    row.computedP = ComputeP(handle, row.q, kMethodExact, -1);
  }
  // 4. Computed probabilities become p-values.
  for (std::int64_t r = 0; r < rowCount; ++r) {
    rows[r].simulatedP = missingValue();
    rows[r].variance = missingValue();
    if (!std::isnan(rows[r].computedP)) rows[r].computedP = 1.0 - rows[r].computedP;
  }
  // A statistic or a probability that could not get its memory would be simulated as missing.
  if (state->memoryExhausted != 0) {
    ReportMessage(handle, status::kOutOfMemory);
    return failAfterRows(handle, services, status::kOutOfMemory);
  }

  // The arrays of steps 7 and 8 are had before the run, so that a run that succeeds is never
  // followed by an allocation that fails.
  const std::size_t slots = m > 0 ? static_cast<std::size_t>(m) : 1;
  double* criticalValues = nullptr;
  double* adjusted = nullptr;
  if (request.comparisonDf != nullptr) criticalValues = poolAllocArray<double>(state->workPool, slots);
  if (request.estimates != nullptr) adjusted = poolAllocArray<double>(state->workPool, slots);
  if ((request.comparisonDf != nullptr && criticalValues == nullptr) || (request.estimates != nullptr && adjusted == nullptr)) {
    poolFree(state->workPool, criticalValues);
    poolFree(state->workPool, adjusted);
    ReportMessage(handle, status::kOutOfMemory);
    return failAfterRows(handle, services, status::kOutOfMemory);
  }

  // 5. The run.
  const std::uint32_t code = RunSimulation(handle);
  if (code != status::kOk) {
    poolFree(state->workPool, criticalValues);
    poolFree(state->workPool, adjusted);
    return failAfterRows(handle, services, code);
  }

  // 6. The caller's completion callback.
  callCompletion(handle);

  // 7-8. The simulated critical value and adjusted p-values.
  const double critical = record->criticalValue;
  if (criticalValues != nullptr) {
    for (std::int32_t c = 0; c < m; ++c) criticalValues[c] = critical;
    poolFree(state->workPool, state->comparisonCriticalValues);
    state->comparisonCriticalValues = criticalValues;
  } else {
    state->criticalValue = critical;
  }
  if (adjusted != nullptr) {
    for (std::int32_t c = 0; c < m; ++c) adjusted[c] = rows[c].simulatedP;
    poolFree(state->workPool, state->adjustedP);
    state->adjustedP = adjusted;
    if (request.results != nullptr) services.refillRecords(handle);
    if (request.debug != 0) {
      const bool pairs = family == kTypeAllPairs || family == kTypeControl;
      for (std::int32_t c = 0; c < m; ++c) {
        adjusted[c] = ComputeP(handle, rows[c].q, kMethodSimulation, c);
        if (!diagnostic) continue;
        std::int64_t a = -1;
        std::int64_t b = c;
        lineMeans(state, c, &a, &b);
        if (pairs) {
          printLine(handle, u"ComputeP(q,%d,%d) = %8g, sim.p(%d,%d) = %8g", a, b, adjusted[c], a, b, rows[c].simulatedP);
        } else {
          printLine(handle, u"ComputeP(q,_,%d) = %8g, sim.p(_,%d) = %8g", b, adjusted[c], b, rows[c].simulatedP);
        }
      }
    }
    for (std::int32_t c = 0; c < m; ++c) {
      if (!std::isnan(adjusted[c])) adjusted[c] = 1.0 - adjusted[c];
    }
  }

  // 9. The diagnostic lines of the rows after the comparisons.
  if (diagnostic && request.debug != 0) {
    printLine(handle, u"ComputeP(qs) = %8g, sim.ps = %8g", ComputeP(handle, critical, kMethodSimulation, -1),
              record->computedP);
    for (int d = 0; d < 6; ++d) {
      const ZuSimulationRow& row = rows[m + d];
      printLine(handle, kDiagnosticLines[d], ComputeP(handle, row.q, kMethodSimulation, -1), row.simulatedP);
    }
    for (std::int32_t j = 0; j < extra; ++j) {
      const ZuSimulationRow& row = rows[static_cast<std::int64_t>(m) + 6 + j];
      printLine(handle, u"ComputeP(q%d) = %8g, sim.pf = %8g", static_cast<std::int64_t>(j + 1),
                ComputeP(handle, row.q, kMethodExact, -1), row.simulatedP);
    }
  }
  // 10. A value or a message that could not get its memory.
  if (state->memoryExhausted != 0) return withdraw(handle);
  return status::kOk;
}

}  // namespace zu
