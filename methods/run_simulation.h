// The simulation of the maximum statistic: sample size, blocks, the factor rows of the
// comparisons (and of the control variate), the task record, and the drive of the host's
// executor "zuromil" and worker "zuvendi" (zuvarta/records.h describes the records they share).
#pragma once

#include <cstdint>
#include <mutex>

#include "zuvarta/records.h"

namespace zu {

// Runs one simulation for the instance's simulation-result record, whose rows (values q and
// computed p-values) Simulate has laid out.
//
// Order: sample size (PlanSampleSize: 0x827fe812 when alpha, gamma, the accuracy or the size is
// out of range, or the block size is 1, 2 or negative; 0x827fe802 is reported, as a warning,
// when a given size replaces a requested accuracy); blocks (0x827fe804 with N, then 0x827fe80f,
// beyond 2^31 - 1); a temporary pool; the factor rows of the comparisons in the family (for
// single means the rows of the Cholesky factor left by Compute, scaled to unit length, the
// factor kept for later runs); with the control variate (not for single means, not for a part of
// the comparisons) the rows of the diagonal covariance of the effective sizes and the exact
// critical value Xc at alpha, any of which failing runs without it; the maxima arrays (from the
// instance pool) and the step-down sums (from the work pool); the executor, prepared and run; the
// wait (with progress reports when diagnostic is set and the caller has a ProgressCallback).
//
// Returns 0; 0x827fe812 (reported); 0x827fe80a when memory runs out (reported once); 0x827fe80f
// after 0x827fe804 or 0x827fe819 (reported when found), after an executor that cannot be
// prepared, or after a failed run (0x827fe80f reported; the executor describes the failure in
// the journal). A run that does not succeed leaves the instance as it was: maxima, sizes, seed
// and control-variate flag of the last successful run stay together.
std::uint32_t RunSimulation(ZuInstanceHandle* handle);

// The executor's progress callback: at most once per progress interval (the first time only
// when the interval minus the seconds since the start have passed), the instance's
// ProgressCallback gets the seconds since the start and the samples done (1 for 0). Does nothing
// without diagnostic, without a ProgressCallback or with a progress interval <= 0. Reads the
// clock and touches only the three progress fields of the task and the callback, under the
// run's mutex.
void ReportSimulationProgress(ZuSimulationTask* task, std::uint64_t samplesDone);

namespace detail {

// What one run keeps while the executor works: the task first (the executor hands it back to
// ReportSimulationProgress), then the progress state.
struct SimulationRun {
  ZuSimulationTask task;
  std::mutex mutex;           // guards the progress fields and the callback
  ZuInstanceHandle* handle;
  double interval;            // seconds between progress reports
  bool reports;               // diagnostic set, a ProgressCallback present and interval > 0
  bool firstCheckDone;        // the first check only sets the next wait
};

// Step 9 of a run: waits for the executor, reporting progress. Returns Wait's final code.
std::uint32_t WaitForRun(ZuExecutor* executor, SimulationRun& run);

}  // namespace detail
}  // namespace zu
