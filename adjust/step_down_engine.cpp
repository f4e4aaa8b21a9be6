// The step-down adjustment engine: ordering, layouts, Bonferroni values; see step_down_engine.h.
// The per-position p-values of each method are in step_down_positions.cpp.
//
// Every array of the record comes from the work pool; the set lists of the single-mean layout
// live in a temporary pool destroyed before the engine returns, on every path. Out of memory
// anywhere leaves the record with status kStepDownOutOfMemory and no arrays.
#include "adjust/step_down_engine.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "adjust/comparison_loop.h"
#include "dist/f_t.h"
#include "frame/host_access.h"
#include "frame/messages.h"
#include "methods/compute_q.h"
#include "stepdown/hypothesis_sets.h"
#include "stepdown/ordering.h"
#include "zuvarta/common.h"

namespace zu {
namespace detail {

double ComparisonDf(const ComparisonState& state, std::int32_t c) { return DegreesOfFreedom(state, c); }

double SingleProbability(const ComparisonState& state, double t, double nu) {
  if (std::isnan(t)) return missingValue();
  if (std::fabs(t) > kHugeStatistic) return (t > 0.0 || state.sidednessInUse == kSideBoth) ? 1.0 : 0.0;
  return state.sidednessInUse == kSideBoth ? fCumulative(t * t, 1.0, nu) : tCumulative(t, nu);
}

}  // namespace detail

namespace {

// Scratch arrays of one run and the outcome; the destructor returns the scratch to the work pool.
struct Run {
  ComparisonState* state;
  StepDownRecord* record;
  ZuPool* pool;
  double* byStep = nullptr;  // m: the statistics in step order
  ~Run() { poolFree(pool, byStep); }

  // Out of memory: nothing of the run stays in the record.
  void outOfMemory() {
    ReleaseStepDownArrays(state, record);
    record->status = kStepDownOutOfMemory;
  }
};

// Bytes of a rows x columns array of T, or 0 when that does not fit in a pool request.
template <class T>
std::size_t arrayCount(std::int64_t rows, std::int64_t columns) {
  if (rows <= 0 || columns <= 0) return 0;
  const std::int64_t limit = std::numeric_limits<std::int64_t>::max() / static_cast<std::int64_t>(sizeof(T)) / 2;
  if (rows > limit / columns) return 0;
  return static_cast<std::size_t>(rows * columns);
}

// Step 2 and 3: the statistics of every comparison in enumeration order, then (unless
// engineOption) the step order by decreasing H(t, nu), the smallest raw p-value first. Equal H
// (which saturates at 1 for very large statistics) are put in order of decreasing statistic, so
// that the larger statistic is tested first. Returns false when memory ran out.
bool orderComparisons(Run& run) {
  ComparisonState* state = run.state;
  StepDownRecord* record = run.record;
  const std::int32_t m = state->comparisonCount;
  double* statistics = poolAllocArray<double>(run.pool, static_cast<std::size_t>(m));
  run.byStep = poolAllocArray<double>(run.pool, static_cast<std::size_t>(m));
  if (statistics == nullptr || run.byStep == nullptr) {
    poolFree(run.pool, statistics);
    return false;
  }
  state->cursor = nullptr;
  for (std::int32_t c = 0; c < m; ++c) {
    record->comparisonOfStep[c] = c;
    ComparisonStatistic(state, c, &statistics[c]);
  }
  if (state->memoryExhausted != 0) {
    poolFree(run.pool, statistics);
    return false;
  }
  for (std::int32_t c = 0; c < m; ++c) {
    if (std::isnan(statistics[c])) {
      record->status = kStepDownMissingStatistic;
      poolFree(run.pool, statistics);
      return true;
    }
  }
  if (state->request.engineOption == 0) {
    // run.byStep holds the sort keys first.
    double* H = run.byStep;
    for (std::int32_t c = 0; c < m; ++c) {
      H[c] = detail::SingleProbability(*state, statistics[c], detail::ComparisonDf(*state, c));
    }
    SortDescending(H, m, record->comparisonOfStep);
    std::int32_t* order = record->comparisonOfStep;
    for (std::int32_t s = 1; s < m; ++s) {
      // Insertion by decreasing statistic within each run of equal keys (a NaN key never ties).
      for (std::int32_t r = s; r > 0 && H[r] == H[r - 1] && statistics[order[r]] > statistics[order[r - 1]]; --r) {
        const std::int32_t held = order[r];
        order[r] = order[r - 1];
        order[r - 1] = held;
      }
    }
  }
  for (std::int32_t s = 0; s < m; ++s) run.byStep[s] = statistics[record->comparisonOfStep[s]];
  poolFree(run.pool, statistics);
  return true;
}

bool allocatePositions(Run& run, std::int32_t n) {
  const std::int32_t m = run.state->comparisonCount;
  const std::size_t cells = arrayCount<std::int32_t>(n, m);
  if (cells == 0) return false;
  run.record->stepOfPosition = poolAllocArray<std::int32_t>(run.pool, static_cast<std::size_t>(n));
  run.record->membership = poolAllocArray<std::int32_t>(run.pool, cells);
  run.record->positionCount = n;
  return run.record->stepOfPosition != nullptr && run.record->membership != nullptr;
}

// Position i tests step i over the steps i..m-1.
bool plainLayout(Run& run) {
  const std::int32_t m = run.state->comparisonCount;
  if (!allocatePositions(run, m)) return false;
  for (std::int32_t i = 0; i < m; ++i) {
    run.record->stepOfPosition[i] = i;
    std::int32_t* row = run.record->membership + static_cast<std::size_t>(i) * static_cast<std::size_t>(m);
    for (std::int32_t j = i; j < m; ++j) row[j] = 1;
  }
  return true;
}

// Deviations of the means from their weighted average. Their weighted sum is 0, so all but one of
// them being 0 forces the last to 0 too: once step 0 is rejected, the steps 1..m-1 cannot all be
// true, and the largest sets serving step 1 leave out one other step. Step 0 over every step;
// step 1 over {1..m-1} without l, for l = m-1 down to 2 (over {1} when m = 2); each later step s
// over s..m-1 (steps 0 and 1 false can offset each other).
bool meanDeviationLayout(Run& run) {
  const std::int32_t m = run.state->comparisonCount;
  const std::int32_t n = m < 3 ? 2 : 2 * m - 3;
  if (m < 2) return plainLayout(run);
  if (!allocatePositions(run, n)) return false;
  StepDownRecord* record = run.record;
  auto row = [&](std::int32_t j) { return record->membership + static_cast<std::size_t>(j) * static_cast<std::size_t>(m); };
  std::int32_t j = 0;
  record->stepOfPosition[j] = 0;
  for (std::int32_t s = 0; s < m; ++s) row(j)[s] = 1;
  ++j;
  if (m == 2) {
    record->stepOfPosition[j] = 1;
    row(j)[1] = 1;
    ++j;
  } else {
    for (std::int32_t l = m - 1; l >= 2; --l, ++j) {
      record->stepOfPosition[j] = 1;
      for (std::int32_t s = 1; s < m; ++s) row(j)[s] = s != l ? 1 : 0;
    }
  }
  for (std::int32_t s = 2; s < m; ++s, ++j) {
    record->stepOfPosition[j] = s;
    for (std::int32_t i = s; i < m; ++i) row(j)[i] = 1;
  }
  return true;
}

// The working contrast matrix of single means from the Cholesky factor L of their covariance:
// row i holds row i of L (zeros above the diagonal); with rankReduction and a rank below k only
// the columns whose pivot is nonzero, in order. Returns false when memory ran out. Without a
// factor (Compute keeps one for every step-down request) nothing is built.
bool buildWorkingContrast(ComparisonState* state) {
  const double* L = state->choleskyFactor;
  const std::int32_t k = state->request.k;
  if (L == nullptr || k < 1) return true;
  auto at = [&](std::int32_t i, std::int32_t j) {
    return L[packedIndex(static_cast<std::size_t>(i), static_cast<std::size_t>(j))];
  };
  const bool reduce = state->request.rankReduction != 0 && state->rank != k;
  std::int32_t columns = 0;
  for (std::int32_t j = 0; j < k; ++j) columns += (!reduce || at(j, j) != 0.0) ? 1 : 0;
  if (columns == 0) return true;
  const std::size_t cells = arrayCount<double>(k, columns);
  double* W = cells != 0 ? poolAllocArray<double>(state->workPool, cells) : nullptr;
  if (W == nullptr) return false;
  for (std::int32_t i = 0; i < k; ++i) {
    double* row = W + static_cast<std::size_t>(i) * static_cast<std::size_t>(columns);
    std::int32_t c = 0;
    for (std::int32_t j = 0; j < k; ++j) {
      if (reduce && at(j, j) == 0.0) continue;
      row[c++] = j <= i ? at(i, j) : 0.0;
    }
  }
  // An earlier matrix of the state's own is replaced; the caller's shared rows are never freed.
  if ((state->request.flags & 1) == 0 && state->workingContrast != nullptr) {
    if (state->request.hypothesisRows == state->workingContrast) state->request.hypothesisRows = nullptr;
    poolFree(state->workPool, state->workingContrast);
  }
  state->workingContrast = W;
  state->hypothesisColumnsInUse = columns;
  return true;
}

// A node of the temporary list: step s over the given steps (from..m-1 when only is -1, else the
// single step `only`).
SetNode* makeNode(ZuPool* pool, std::int32_t m, std::int32_t step, std::int32_t from, std::int32_t only) {
  auto* node = poolAllocArray<SetNode>(pool, 1);
  auto* members = poolAllocArray<std::int32_t>(pool, static_cast<std::size_t>(m));
  if (node == nullptr || members == nullptr) return nullptr;
  node->step = step;
  node->length = m;
  node->members = members;
  for (std::int32_t s = 0; s < m; ++s) {
    members[s] = (only >= 0 ? s == only : s >= from) ? 1 : 0;
    node->count += members[s];
  }
  return node;
}

// Single means under logically constrained testing: step 0 over every hypothesis, then for each
// step the maximal sets of EnumerateSets (a hypothesis implied linearly by a set cannot be false
// while the set is true), or the step alone when it finds none. After a time-limit stop the
// interrupted step and every later one get the plain sets. The working rows are put in step order
// for the search and restored to enumeration order before returning, on every path; the list
// lives in a temporary pool destroyed before returning. Returns false when memory ran out.
bool singleMeanSets(Run& run) {
  ComparisonState* state = run.state;
  StepDownRecord* record = run.record;
  const std::int32_t m = state->comparisonCount;
  const std::int32_t columns = state->hypothesisColumnsInUse;
  const ZuHostTable* host = hostTable();
  ZuPoolOptions options{};
  options.kind = kZuPoolUnnamed;
  ZuPool* temporary = host != nullptr ? host->PoolCreate(&options, nullptr, nullptr) : nullptr;
  if (temporary == nullptr) return false;
  double* W = state->workingContrast;
  const std::size_t width = columns > 0 ? static_cast<std::size_t>(columns) : 0;
  const std::size_t cells = W != nullptr ? arrayCount<double>(m, columns) : 0;
  double* original = cells != 0 ? poolAllocArray<double>(temporary, cells) : nullptr;
  if (cells != 0 && original == nullptr) {
    temporary->PoolDestroy(temporary);
    return false;
  }
  if (original != nullptr) {
    std::memcpy(original, W, cells * sizeof(double));
    for (std::int32_t s = 0; s < m; ++s) {
      std::memcpy(W + static_cast<std::size_t>(s) * width,
                  original + static_cast<std::size_t>(record->comparisonOfStep[s]) * width, width * sizeof(double));
    }
  }
  auto finish = [&](bool ok) {
    if (original != nullptr) std::memcpy(W, original, cells * sizeof(double));
    temporary->PoolDestroy(temporary);
    return ok;
  };

  SetNode* head = makeNode(temporary, m, 0, 0, -1);
  SetNode* tail = head;
  if (head == nullptr) return finish(false);
  for (std::int32_t i = 0; i + 1 < m; ++i) {
    SetNode* first = nullptr;
    SetNode* last = nullptr;
    const std::uint32_t rc = EnumerateSets(state, i, temporary, &first, &last);
    if (rc == status::kOutOfMemory || record->status == kStepDownOutOfMemory) return finish(false);
    if (record->status == kStepDownTimeLimit) {
      // Whatever the interrupted search found for step i + 1 is dropped for the plain sets.
      if (AppendPlainSets(temporary, m, i + 1, &head, &tail) != 0) return finish(false);
      break;
    }
    if (first == nullptr) {
      first = makeNode(temporary, m, i + 1, 0, i + 1);
      if (first == nullptr) return finish(false);
      last = first;
    }
    tail->next = first;
    tail = last;
  }
  std::int32_t n = 0;
  if (FlattenSets(state, head, &n, &record->stepOfPosition, &record->membership) != 0) return finish(false);
  record->positionCount = n;
  return finish(true);
}

// Step 4: the positions of the layout the type and stepDown ask for. Returns false when memory
// ran out.
bool layPositions(ZuInstanceHandle* handle, Run& run) {
  ComparisonState* state = run.state;
  StepDownRecord* record = run.record;
  const std::int32_t type = detail::FamilyType(*state);
  if (type == kTypeSingleMean && state->hypothesisColumnsInUse == 0 && !buildWorkingContrast(state)) return false;
  if (state->request.stepDown == 1 || type == kTypeControl) return plainLayout(run);
  switch (type) {
    case kTypeAllPairs: {
      std::int32_t n = 0;
      std::int32_t* stepOf = nullptr;
      std::int32_t* membership = nullptr;
      const std::uint32_t rc = BuildPairSets(handle, &n, &stepOf, &membership);
      if (rc != 0 && rc != 1) return false;
      if (record->status == kStepDownOutOfMemory) return false;
      record->positionCount = n;
      record->stepOfPosition = stepOf;
      record->membership = membership;
      return true;
    }
    case kTypeMeanDeviation:
      return meanDeviationLayout(run);
    case kTypeSingleMean:
      return singleMeanSets(run);
    default:
      return plainLayout(run);
  }
}

// Steps 5 and 6: the statistic and the Bonferroni value g (1 - H) of every position.
bool bonferroniValues(Run& run) {
  ComparisonState* state = run.state;
  StepDownRecord* record = run.record;
  const std::int32_t n = record->positionCount;
  const std::int32_t m = state->comparisonCount;
  const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 1;
  record->positionStatistics = poolAllocArray<double>(run.pool, count);
  record->bonferroniValues = poolAllocArray<double>(run.pool, count);
  record->positionP = poolAllocArray<double>(run.pool, count);
  if (record->positionStatistics == nullptr || record->bonferroniValues == nullptr || record->positionP == nullptr) {
    return false;
  }
  for (std::int32_t j = 0; j < n; ++j) {
    const std::int32_t s = record->stepOfPosition[j];
    const double t = run.byStep[s];
    const double nu = detail::ComparisonDf(*state, record->comparisonOfStep[s]);
    const std::int32_t* row = record->membership + static_cast<std::size_t>(j) * static_cast<std::size_t>(m);
    std::int32_t g = 0;
    for (std::int32_t i = 0; i < m; ++i) g += row[i] != 0 ? 1 : 0;
    record->positionStatistics[j] = t;
    const double H = detail::SingleProbability(*state, t, nu);
    record->bonferroniValues[j] = std::isnan(H) ? missingValue() : g * (1.0 - H);
  }
  return true;
}

}  // namespace

void ReleaseStepDownArrays(ComparisonState* state, StepDownRecord* record) {
  if (state == nullptr || record == nullptr) return;
  ZuPool* pool = state->workPool;
  poolFree(pool, record->positionStatistics);
  poolFree(pool, record->comparisonOfStep);
  poolFree(pool, record->membership);
  poolFree(pool, record->stepOfPosition);
  poolFree(pool, record->bonferroniValues);
  poolFree(pool, record->positionP);
  for (double*& sums : record->simulationSums) {
    poolFree(pool, sums);
    sums = nullptr;
  }
  poolFree(pool, record->combinedEstimate);
  poolFree(pool, record->combinedError);
  poolFree(pool, record->groupLabels);
  poolFree(pool, record->setRanks);
  record->positionStatistics = nullptr;
  record->comparisonOfStep = nullptr;
  record->membership = nullptr;
  record->stepOfPosition = nullptr;
  record->bonferroniValues = nullptr;
  record->positionP = nullptr;
  record->combinedEstimate = nullptr;
  record->combinedError = nullptr;
  record->groupLabels = nullptr;
  record->setRanks = nullptr;
  record->positionCount = 0;
}

void RunStepDown(ZuInstanceHandle* handle) {
  ComparisonState* state = stateOf(handle);
  if (state == nullptr || state->stepDownRecord == nullptr) return;
  auto* record = static_cast<StepDownRecord*>(state->stepDownRecord);
  Run run{state, record, state->workPool};
  const std::int32_t m = state->comparisonCount;

  // 1. Start time and the step order.
  record->startTime = ElapsedClock(state);
  record->status = kStepDownOk;
  poolFree(run.pool, record->comparisonOfStep);
  record->comparisonOfStep = poolAllocArray<std::int32_t>(run.pool, m > 0 ? static_cast<std::size_t>(m) : 1);
  if (record->comparisonOfStep == nullptr) return run.outOfMemory();
  if (m <= 0) return;

  // 2-3. Statistics and ordering.
  if (!orderComparisons(run)) return run.outOfMemory();
  if (record->status == kStepDownMissingStatistic) return;

  // 4. Positions and sets.
  if (!layPositions(handle, run)) return run.outOfMemory();

  // 5-6. Position statistics and Bonferroni values.
  if (!bonferroniValues(run)) return run.outOfMemory();

  // 7. Per-position p-values by method.
  const std::int32_t n = record->positionCount;
  const std::int32_t type = detail::FamilyType(*state);
  const std::int32_t method = state->request.method;
  if (state->request.stepDownOption != 0) {
    const std::int32_t k = state->request.k;
    if (type == kTypeAllPairs && method == kMethodExact) {
      const std::size_t cells = arrayCount<std::int32_t>(n, k);
      record->groupLabels = cells != 0 ? poolAllocArray<std::int32_t>(run.pool, cells) : nullptr;
      if (record->groupLabels == nullptr) return run.outOfMemory();
    }
    if (method == kMethodScheffe) {
      record->setRanks = poolAllocArray<std::int32_t>(run.pool, n > 0 ? static_cast<std::size_t>(n) : 1);
      if (record->setRanks == nullptr) return run.outOfMemory();
    }
  }
  if (!detail::PositionProbabilities(handle, record)) return run.outOfMemory();

  // 8. Clamp to [0, 1].
  if (record->positionP != nullptr) {
    for (std::int32_t j = 0; j < n; ++j) {
      double& p = record->positionP[j];
      if (std::isnan(p)) continue;
      if (p < 0.0) p = 0.0;
      if (p > 1.0) p = 1.0;
    }
  }
}

}  // namespace zu
