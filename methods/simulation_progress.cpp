// Progress of a simulation run: the wait of the module's thread and the executor's callback.
//
// Both sides follow one rule for the progress fields of the task (wait, start, last check):
// when at least `wait` seconds have passed since the last check, the check is recorded; the first
// time only the next wait is set (the interval minus the seconds since the start, so that the
// first report comes one interval after the start); afterwards the caller's ProgressCallback gets
// the seconds since the start and the samples done (1 for 0), and the next wait is the interval.
// The fields and the callback are touched under the run's mutex, so the callback is never
// called twice at once. The callback is the caller's code: it runs with the caller's
// floating-point environment (every exception masked), never with the module's traps.
#include <cfenv>
#include <cmath>
#include <type_traits>

#include "frame/messages.h"
#include "frame/state.h"
#include "methods/run_simulation.h"
#include "zuvarta/common.h"

namespace zu {
namespace detail {
namespace {

static_assert(std::is_standard_layout_v<SimulationRun>, "the task must be the run's first member");

// A computed wait is never shorter than this (seconds).
constexpr double kShortestWait = 0.1;

double waitAfterFirstCheck(const SimulationRun& run, double now) {
  const double wait = run.interval - (now - run.task.startTime);
  return greaterQuiet(wait, kShortestWait) ? wait : kShortestWait;
}

// The check of the rule above, under the run's mutex. samplesDone is read only when a report is
// due (reading it may need the executor).
template <class Count>
void checkProgress(SimulationRun& run, Count samplesDone) {
  const std::lock_guard lock(run.mutex);
  ComparisonState* state = stateOf(run.handle);
  const double now = ElapsedClock(state);
  ZuSimulationTask& task = run.task;
  if (!greaterEqualQuiet(now - task.lastCheck, task.progressWait)) return;
  task.lastCheck = now;
  if (!run.firstCheckDone) {
    run.firstCheckDone = true;
    task.progressWait = waitAfterFirstCheck(run, now);
    return;
  }
  const ZuProgressCallback callback = run.handle->progress->progress;
  const std::uint64_t done = samplesDone();
  if (callback != nullptr) {
    std::fenv_t saved;
    std::feholdexcept(&saved);
    callback(run.handle, now - task.startTime, done == 0 ? 1.0 : static_cast<double>(done));
    std::fesetenv(&saved);
  }
  task.progressWait = run.interval;
}

}  // namespace

std::uint32_t WaitForRun(ZuExecutor* executor, SimulationRun& run) {
  if (!run.reports) {
    std::uint32_t code;
    do {
      code = executor->Wait(executor, -1);
    } while (code == status::kHostSiblingFailure);
    return code;
  }
  for (;;) {
    double wait;
    {
      const std::lock_guard lock(run.mutex);
      wait = run.task.progressWait;
    }
    if (!greaterQuiet(wait, kShortestWait)) wait = kShortestWait;
    const auto milliseconds = static_cast<std::int64_t>(std::ceil(wait * 1000.0));
    const std::uint32_t code = executor->Wait(executor, milliseconds);
    if (code != status::kHostSiblingFailure) return code;
    checkProgress(run, [&] { return executor->ProgressCount(executor); });
  }
}

}  // namespace detail

void ReportSimulationProgress(ZuSimulationTask* task, std::uint64_t samplesDone) {
  if (task == nullptr) return;
  auto* run = reinterpret_cast<detail::SimulationRun*>(task);
  if (!run->reports) return;
  detail::checkProgress(*run, [&] { return samplesDone; });
}

}  // namespace zu
