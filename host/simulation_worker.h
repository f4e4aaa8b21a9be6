// The simulation worker "zuvendi": draws the samples of a simulation task (ZuSimulationTask,
// zuvarta/records.h) and returns the maxima, the simulated critical value, the row probabilities
// with their variances and, for a step-down record, the per-position sums. The executor
// "zuromil" (executor.h) loads it by name and runs it on its threads.
//
// What one sample is. With Z a vector of c independent standard normal variates and u_i the unit
// factor row of comparison i, the statistic of comparison i is t_i = (u_i . Z) / s, with
// s = sqrt(X / nu) for a chi-square X with nu degrees of freedom (s = 1 for infinite nu: a missing
// nu or one above 2147483647). The sample's maximum is max_i |t_i| for two-sided tasks
// (sidedness 'B') and max_i t_i otherwise. With per-comparison degrees of freedom, one uniform U
// per sample drives every divisor by inversion, X_i = F^-1(U; nu_i): the divisors are comonotone,
// and comparisons with equal nu_i share one divisor exactly as they would share the common one.
// With the control variate the same Z and s give the companion maximum over the control-variate
// rows. Rows of all pairs of k means, u_ij = (a_i - a_j)/|a_i - a_j|, are rebuilt in that
// factored form when they have it (checked to 1e-10), so that a sample costs k c products and
// k(k-1)/2 differences instead of k(k-1)/2 c products; the statistics then agree with the row
// products to rounding, not bit for bit.
//
// Random numbers. Threefry4x64-20 (Random123, Salmon et al., SC'11), a counter-based generator,
// keyed by (seed, block, chunk), with the number of its 256-bit block as the counter: every chunk
// of 4096 samples has its own stream, so the samples -- and every result -- are the same whatever
// the number of threads, the order in which chunks run, or the instruction set the words are made
// with. Normal variates: the ziggurat on Boost.Random's tables, a panel of words at a time
// (normal_variates.h); chi-square variates: Marsaglia and Tsang's squeeze-and-reject method, its
// first try a panel at a time (chi_square_variates.h); candidates a panel's fast path does not
// accept are finished from the chunk's second stream. Per-comparison chi-square by inversion with
// Boost.Math's gamma_p_inv. Within a tile of samples the draws are Z_0 for every sample, then Z_1,
// and so on to Z_{c-1}, then the divisors' normals and uniforms (or the uniforms of the inversion).
//
// Results. Per block of n samples the critical value is the c-th smallest maximum,
// c = trunc((1 - alpha)(n + 1)) (with the control variate the m-th smallest, m the number of
// companions at or below the control variate's exact critical value: the quantile of the sample at
// the level the companion shows at its known quantile); the task's critical value is the
// size-weighted mean of the blocks' values, summed in block order. The row probabilities count
// over all samples: P = #(max <= q)/T and variance P(1 - P)/T; with the control variate
// P = 1 - alpha + (#(max <= q) - #(companion <= Xc))/T with the variance of the difference of the
// two indicators over T. A two-sided task reads each row's q as |q|. A missing q gives a missing
// probability and variance. The probability at the critical value (the result record's byte 32)
// is the same estimate over the stored (first) block. The step-down sums of a position with
// statistic x count, per sample, the members j of its set with t_j >= x (|t_j| >= x two-sided):
// samples with at least one, the number summed, and its square summed. Counts are integers,
// exact whatever the order of addition.
//
// The seed left in the task is a function of the seed and the number of chunks drawn, so that a
// second run from it continues with different, reproducible samples.
#pragma once

#include <cstdint>

#include "zuvarta/records.h"

namespace zuhost {

// Memory the items of a batch write that the run reads afterwards. Item i of the batch writes
// bytes [i itemBytes, min((i + 1) itemBytes, bytes)) of the array; itemBytes 0: any item may
// write anywhere in it (per-thread counts, say, each slot's own).
struct WorkerOutput {
  void* data;
  std::uint64_t bytes;
  std::uint64_t itemBytes;
};

// What the executor offers the worker while it runs a task.
struct WorkerServices {
  void* context;
  // Runs work(arg, item, slot) for every item in [0, count) on the executor's threads, each item
  // under its own guard; slot (0 <= slot < slots) names the thread, so per-thread scratch can be
  // used without locks. Returns 0, or the first failure (a platform exception code, or
  // kSimulationInterrupted when the run was interrupted); items not yet started are then skipped.
  std::uint32_t (*parallelFor)(void* context, std::int64_t count, void (*work)(void* arg, std::int64_t item, int slot),
                               void* arg);
  // Progress: samples finished (called from inside work items).
  void (*samplesDone)(void* context, std::uint64_t samples);
  int slots;
  // May be null. Declares what the items of the following batches write that the run needs
  // afterwards (copied; in force until the next declaration or the end of the task); everything
  // else they write is scratch whose contents after a batch are not used. With several processes
  // only the declared memory is shared; before any declaration, every allocation of the task's
  // pool and the task's arrays are. Returns 0, or 0x803fc002 when memory runs out.
  std::uint32_t (*declareOutputs)(void* context, const WorkerOutput* outputs, int count);
};

// The loaded worker.
struct WorkerExtension {
  void (*ExtensionRelease)(ZuExtension* worker);
  // Runs the task; scratch memory comes from pool (destroyed by the caller afterwards). Returns 0,
  // 0x803fc002 when memory runs out, kInvalidArgument for a task it cannot read, or the failure
  // parallelFor returned.
  std::uint32_t (*RunTask)(WorkerExtension* worker, ZuSimulationTask* task, ZuPool* pool,
                           const WorkerServices* services);
};

// ExtensionLoad of "zuvendi".
ZuExtension* loadWorker();
std::int64_t liveWorkers();

// Samples per chunk: the unit of a random stream and of a piece of parallel work.
inline constexpr std::int64_t kChunkSamples = 4096;

// ---- test hook ----------------------------------------------------------------------------------
// Counting chunks from this call on (every run together), the nth raises a floating-point invalid
// operation (a hardware trap) on its executor thread. nth <= 0 switches it off.
void failWorkerChunk(std::int64_t nth);

}  // namespace zuhost
