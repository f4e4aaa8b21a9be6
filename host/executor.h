// The simulation executor "zuromil": a pool of threads that runs the simulation worker "zuvendi"
// (simulation_worker.h) for the module and reports its progress. Its operations are the table of
// ZuExecutor (zuvarta/records.h), in the order the module drives them:
//
//   Initialise(request)       writes the request's size and the executor's default options.
//   Prepare(request, host)    loads the worker named in the request through the host table and
//                             starts the threads (option at byte 212, or the host's default: one
//                             per core). Nonzero when it cannot; the reason goes to host->journal.
//   WorkerCount()             threads that run the work.
//   Run(task)                 starts the task on a driver thread of its own and returns at once.
//   Wait(timeout ms, -1 none) 0 when the run is over, 0x803fc006 while it runs; otherwise the code
//                             of the failure, once also described in host->journal: a platform
//                             exception code (a fault on a worker thread), 0x803fc002 (the worker
//                             ran out of memory), kSimulationInterrupted, kInvalidArgument.
//   ProgressCount()           samples finished so far.
//   Finish(seed)              ends the run (the driver thread is joined).
//   Release()                 stops and joins every thread and unloads the worker.
// ExtensionRelease (the handle's first word) releases whatever is left and frees the handle.
//
// Threads. Every executor thread sets its own floating-point environment (every exception masked:
// the worker is host code) and runs each piece of work, and each progress call, under its own
// guard (guard.h): a platform exception fails the run with its code, never the process. After a
// failure or an interruption no further piece of work starts. The progress callback of the request
// is called from the executor's threads after a piece of work, at most once per the option at
// byte 220 (milliseconds; 0: after every piece), one call at a time.
//
// Processes. Under an MPI launcher (mpi_group.h) every process runs the same command and its own
// executor; each batch of the worker's pieces is divided among the processes in proportion to their
// speeds in the run's earlier batches (the same division on every process) and
// every process ends the batch with what one process would have had in the memory the worker
// declared as the batch's output (all it may write, until it declares), so results do not depend
// on the number of processes or threads. Prepare succeeds on all processes or on none; a
// failure on any process fails the run on all of them with the failure of the lowest rank, which
// Wait's description names. Progress estimates all processes' samples from this process's count and its share.
// With no launcher the executor is the one-process executor it always was.
#pragma once

#include <cstdint>

#include "zuvarta/records.h"

namespace zuhost {

// Wait's code for a run stopped by interruptSimulations().
inline constexpr std::uint32_t kSimulationInterrupted = 0x803fc0c5;

// ExtensionLoad of "zuromil".
ZuExtension* loadExecutor();
std::int64_t liveExecutors();

// Interrupts every simulation running now: each stops before its next piece of work and its Wait
// returns kSimulationInterrupted. Runs started later are not affected. Safe from any thread,
// including a progress callback.
void interruptSimulations();

// Threads of executors prepared from now on when the request leaves the choice to the host
// (0: the default, one per core; with several processes on one machine, its cores divided
// among them).
void setExecutorThreads(int threads);
int executorThreads();

// ---- test hooks ---------------------------------------------------------------------------------
// Counting pieces of work from this call on (every run together), interruptSimulations() is called
// as the nth starts. nth <= 0 switches it off.
void interruptAtPiece(std::int64_t nth);
// Makes Prepare fail (as when threads cannot be started) while set.
void setExecutorPrepareFails(bool fails);
// Switches the hooks above, failWorkerChunk and the thread setting back to their defaults.
void clearSimulationHooks();

}  // namespace zuhost
