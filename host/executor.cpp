// The simulation executor "zuromil". See executor.h.
#include "host/executor.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "host/fp_quiet.h"
#include "host/guard.h"
#include "host/mpi_group.h"
#include "host/simulation_worker.h"
#include "host/status.h"
#include "host/text.h"

namespace zuhost {
namespace {

std::atomic<std::int64_t> gLiveExecutors{0};
std::atomic<std::uint64_t> gInterruptGeneration{0};
std::atomic<int> gThreads{0};
std::atomic<std::int64_t> gInterruptNth{0};
std::atomic<std::int64_t> gPiecesSeen{0};
std::atomic<bool> gPrepareFails{false};

using Work = void (*)(void* arg, std::int64_t item, int slot);

struct Executor;

// The pool the worker draws its memory from, wrapped so that, with several processes, the
// executor knows every array a piece of work may write (see parallelFor).
struct TrackingPool {
  ZuPool ops;  // first: the worker sees a ZuPool
  ZuPool* inner;
  std::vector<SharedRegion> regions;
};

void* trackedAlloc(ZuPool* pool, std::uint64_t bytes, std::uint32_t flags) {
  auto* tracking = reinterpret_cast<TrackingPool*>(pool);
  void* block = tracking->inner->PoolAlloc(tracking->inner, bytes, flags);
  if (block == nullptr) return nullptr;
  try {
    tracking->regions.push_back(SharedRegion{block, bytes});
  } catch (...) {
    tracking->inner->PoolFree(tracking->inner, block);
    return nullptr;
  }
  return block;
}

void trackedFree(ZuPool* pool, void* block) {
  auto* tracking = reinterpret_cast<TrackingPool*>(pool);
  auto& regions = tracking->regions;
  for (auto it = regions.begin(); it != regions.end(); ++it) {
    if (it->data == block) {
      regions.erase(it);
      break;
    }
  }
  tracking->inner->PoolFree(tracking->inner, block);
}

void trackedDestroy(ZuPool* pool) {
  auto* tracking = reinterpret_cast<TrackingPool*>(pool);
  tracking->inner->PoolDestroy(tracking->inner);
  tracking->inner = nullptr;
  tracking->regions.clear();
}

// The handle the module holds: the operation table first, then the executor.
struct ExecutorHandle {
  ZuExecutor ops;
  Executor* self;
};

struct Executor {
  ExecutorHandle handle{};
  ZuExecutorRequest* request = nullptr;
  ZuExecutorHost host{};
  WorkerExtension* worker = nullptr;
  int threadCount = 0;
  int progressMilliseconds = 0;
  // The processes of the command (mpi_group.h): this one's rank and their number.
  int rank = 0;
  int ranks = 1;
  std::vector<std::thread> threads;
  WorkerServices services{};

  // The threads and the job of parallelFor.
  std::mutex mutex;
  std::condition_variable wake;  // a new job, or shutdown
  std::condition_variable idle;  // the job is over
  bool shutdown = false;
  std::uint64_t jobGeneration = 0;
  Work work = nullptr;
  void* argument = nullptr;
  std::int64_t count = 0;
  std::atomic<std::int64_t> next{0};
  int busy = 0;
  std::atomic<std::uint32_t> failure{0};
  // With several processes: the first of the pieces this process runs, the rank of the process
  // whose failure ended the run (-1: none or this one alone), the worker's memory and its merge.
  std::int64_t slotBase = 0;
  int failedRank = -1;
  TrackingPool pool{};
  RegionMerge merge;
  // What the worker declared its items write (WorkerServices::declareOutputs); before it declares,
  // everything it may write is shared.
  bool outputsDeclared = false;
  std::vector<WorkerOutput> outputs;
  std::vector<std::uint64_t> pieceOffsets;
  // Each process's share of a batch follows its speed: per process the seconds an item took in
  // the run's earlier batches (smoothed; empty before the first), the same on every process as
  // each learns all of them in the failure exchange; the batch's division (ranks + 1 bounds); and
  // the factor from this process's samples to the estimate of all processes' for the progress.
  std::vector<double> secondsPerItem;
  std::vector<double> batchSeconds;
  std::vector<std::int64_t> shares;
  std::atomic<double> progressScale{1.0};
  // Where the run's time goes, printed at its end when ZUVARTA_SIMULATION_TIMES is set: per phase
  // of the batches the wall-clock seconds and the driver thread's processor seconds (items: the
  // work on the threads; snapshot, waiting for the slowest process, merge: the driver's own).
  struct Phase {
    double wall = 0.0;
    double cpu = 0.0;
  };
  struct Times {
    std::int64_t batches = 0;
    Phase items, snapshot, waiting, merging;
  } times;

  // The run.
  ZuSimulationTask* task = nullptr;
  std::thread driver;
  std::condition_variable over;
  bool running = false;
  bool finished = false;
  bool described = false;
  std::uint32_t result = 0;
  std::uint64_t interruptGeneration = 0;
  std::atomic<std::uint64_t> samples{0};
  std::mutex progressMutex;
  std::chrono::steady_clock::time_point lastProgress{};
};

Executor* executorOf(ZuExecutor* handle) {
  return handle != nullptr ? reinterpret_cast<ExecutorHandle*>(handle)->self : nullptr;
}

bool interrupted(const Executor* e) { return gInterruptGeneration.load() != e->interruptGeneration; }

void recordFailure(Executor* e, std::uint32_t code) {
  std::uint32_t expected = 0;
  e->failure.compare_exchange_strong(expected, code);
}

void printLine(Executor* e, const std::string& text) {
  ZuJournal* journal = e->host.journal;
  if (journal == nullptr) return;
  const std::u16string wide = toUtf16(text);
  journal->JournalPrint(journal, 4, wide.c_str(), 0, nullptr);
}

// Seconds of a clock (CLOCK_MONOTONIC, or a processor-time clock).
double clockSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Times one phase of a batch on the calling thread: wall clock and the thread's processor time.
class Stopwatch {
 public:
  Stopwatch() { restart(); }
  void restart() {
    wall_ = clockSeconds(CLOCK_MONOTONIC);
    cpu_ = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
  }
  // Adds the time since the start to phase and starts again.
  void lap(Executor::Phase& phase) {
    const double wall = clockSeconds(CLOCK_MONOTONIC);
    const double cpu = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
    phase.wall += wall - wall_;
    phase.cpu += cpu - cpu_;
    wall_ = wall;
    cpu_ = cpu;
  }

 private:
  double wall_ = 0.0;
  double cpu_ = 0.0;
};

std::string describeCode(std::uint32_t code) {
  switch (code) {
    case kSimulationInterrupted:
      return "The simulation was interrupted before it finished.";
    case status::kOutOfMemory:
      return "The simulation worker ran out of memory.";
    case status::kInvalidArgument:
      return "The simulation worker could not read its task.";
    case kProcessesOutOfStep:
      return "The simulation's processes fell out of step (their work differs).";
    default:
      return "The simulation worker stopped with a " + exceptionName(code) + " on one of its threads.";
  }
}

// With several processes the description names the one that failed first.
std::string describe(const Executor* e, std::uint32_t code) {
  std::string text = describeCode(code);
  if (e->ranks > 1 && e->failedRank >= 0) {
    text.pop_back();
    text += " (process " + std::to_string(e->failedRank) + " of " + std::to_string(e->ranks) + ").";
  }
  return text;
}

// Samples finished: with several processes, this one's count over its share of the batch,
// at most the task's total.
std::uint64_t progressDone(const Executor* e) {
  const std::uint64_t mine = e->samples.load();
  if (e->ranks <= 1) return mine;
  const double estimate = static_cast<double>(mine) * e->progressScale.load();
  const ZuSimulationTask* task = e->task;
  const double total = task != nullptr ? static_cast<double>(task->totalSamples) : estimate;
  return static_cast<std::uint64_t>(std::min(estimate, total));
}

// After a piece of work: the request's progress callback, at most once per the progress option,
// one call at a time, under its own guard.
void reportProgress(Executor* e) {
  const ZuSimulationProgress progress = e->request->progress;
  if (progress == nullptr) return;
  std::unique_lock lock(e->progressMutex, std::try_to_lock);
  if (!lock.owns_lock()) return;  // another thread is reporting now
  const auto now = std::chrono::steady_clock::now();
  if (e->progressMilliseconds > 0 && now - e->lastProgress < std::chrono::milliseconds(e->progressMilliseconds)) {
    return;
  }
  e->lastProgress = now;
  ZuSimulationTask* task = e->task;
  // With several processes every one draws its equal share at the same speed: this one's count
  // times their number.
  const std::uint64_t done = progressDone(e);
  const std::uint32_t code = guarded([&] { progress(task, done); });
  if (code != 0) recordFailure(e, code);
}

void threadMain(Executor* e, int slot) {
  std::fesetenv(FE_DFL_ENV);
  // Named for whoever inspects the process (ps -L, a debugger, the MPI interruption test).
  pthread_setname_np(pthread_self(), "zu-sim-worker");
  std::uint64_t seen = 0;
  std::unique_lock lock(e->mutex);
  for (;;) {
    e->wake.wait(lock, [&] { return e->shutdown || e->jobGeneration != seen; });
    if (e->shutdown) return;
    seen = e->jobGeneration;
    ++e->busy;
    const Work work = e->work;
    void* const argument = e->argument;
    const std::int64_t count = e->count;
    lock.unlock();
    for (;;) {
      if (e->failure.load() != 0) break;
      const std::int64_t item = e->next.fetch_add(1);
      if (item >= count) break;
      const std::int64_t nth = gInterruptNth.load();
      if (nth > 0 && gPiecesSeen.fetch_add(1) + 1 == nth) interruptSimulations();
      if (interrupted(e)) {
        recordFailure(e, kSimulationInterrupted);
        break;
      }
      const int workSlot = static_cast<int>(e->slotBase) + slot;
      const std::uint32_t code = guarded([&] { work(argument, item, workSlot); });
      if (code != 0) {
        recordFailure(e, code);
        break;
      }
      reportProgress(e);
    }
    lock.lock();
    if (--e->busy == 0) e->idle.notify_all();
  }
}

// Runs the items [first, last) on this process's threads.
std::uint32_t runItems(Executor* e, std::int64_t first, std::int64_t last, Work work, void* argument) {
  if (interrupted(e)) recordFailure(e, kSimulationInterrupted);
  std::unique_lock lock(e->mutex);
  if (e->failure.load() != 0 || last <= first) return e->failure.load();
  e->work = work;
  e->argument = argument;
  e->count = last;
  e->next = first;
  ++e->jobGeneration;
  e->wake.notify_all();
  e->idle.wait(lock, [&] { return e->busy == 0 && (e->next.load() >= last || e->failure.load() != 0); });
  return e->failure.load();
}

// Every array a piece of work may write: the worker's pool memory and the task's stored maxima
// (and companions) of the first block.
std::vector<SharedRegion> writableRegions(const Executor* e) {
  std::vector<SharedRegion> regions = e->pool.regions;
  const ZuSimulationTask* t = e->task;
  const std::int64_t stored = t->blockCount > 1 ? t->blockSize : static_cast<std::int64_t>(t->totalSamples);
  if (stored > 0) {
    const auto bytes = static_cast<std::uint64_t>(stored) * sizeof(double);
    if (t->maxima != nullptr) regions.push_back(SharedRegion{t->maxima, bytes});
    if (t->companion != nullptr && t->controlCount != 0) regions.push_back(SharedRegion{t->companion, bytes});
  }
  return regions;
}

// WorkerServices::declareOutputs.
std::uint32_t declareOutputs(void* context, const WorkerOutput* outputs, int count) {
  auto* e = static_cast<Executor*>(context);
  try {
    e->outputs.assign(outputs, outputs + (count > 0 ? count : 0));
  } catch (...) {
    return status::kOutOfMemory;
  }
  e->outputsDeclared = true;
  return 0;
}

// The division of a batch of n items among the processes: consecutive ranges, the rth from
// shares[r] to shares[r + 1], in proportion to each process's speed in the earlier batches (equal
// ranges in the first). Every process computes it from the same numbers in the same order, so
// all divide alike; which process runs an item does not change its result.
void divideBatch(Executor* e, std::int64_t n) {
  const auto ranks = static_cast<std::size_t>(e->ranks);
  e->shares.assign(ranks + 1, n);
  if (e->secondsPerItem.size() != ranks) {
    for (std::size_t r = 0; r < ranks; ++r) {
      e->shares[r] = static_cast<std::int64_t>(static_cast<__int128>(n) * static_cast<std::int64_t>(r) / e->ranks);
    }
    return;
  }
  double total = 0.0;
  for (const double t : e->secondsPerItem) total += 1.0 / t;
  double before = 0.0;
  e->shares[0] = 0;
  for (std::size_t r = 1; r < ranks; ++r) {
    before += 1.0 / e->secondsPerItem[r - 1];
    const double at = std::nearbyint(static_cast<double>(n) * (before / total));
    // At least one item each while there are enough, so that every process stays timed.
    const std::int64_t least = n >= e->ranks ? 1 : 0;
    const std::int64_t low = e->shares[r - 1] + least;
    const std::int64_t high = n - least * static_cast<std::int64_t>(ranks - r);
    e->shares[r] = std::clamp(static_cast<std::int64_t>(at), low, std::max(low, high));
  }
}

// After a batch: each process's seconds per item, smoothed (half the old value, half the new).
void learnSpeeds(Executor* e) {
  const auto ranks = static_cast<std::size_t>(e->ranks);
  const bool first = e->secondsPerItem.size() != ranks;
  if (first) e->secondsPerItem.assign(ranks, 0.0);
  for (std::size_t r = 0; r < ranks; ++r) {
    const std::int64_t items = e->shares[r + 1] - e->shares[r];
    const double seconds = e->batchSeconds[r];
    double& t = e->secondsPerItem[r];
    if (items > 0 && seconds > 0.0 && std::isfinite(seconds)) {
      const double now = std::max(seconds / static_cast<double>(items), 1e-9);
      t = t > 0.0 ? 0.5 * t + 0.5 * now : now;
    }
  }
  // A process not yet timed runs at the mean speed of the others (at 1 s an item if none).
  double sum = 0.0;
  int timed = 0;
  for (const double t : e->secondsPerItem) {
    if (t > 0.0) {
      sum += t;
      ++timed;
    }
  }
  for (double& t : e->secondsPerItem) {
    if (!(t > 0.0)) t = timed > 0 ? sum / timed : 1.0;
  }
}

// WorkerServices::parallelFor.
//
// With several processes (mpi_group.h) each runs a share of the items, consecutive ranges in
// rank order sized by the processes' speeds (divideBatch), on its own threads and its own slots
// (slots rank x threads and up). The
// worker, driven identically everywhere, has its memory equal on every process before the items
// start; each item writes only its own samples' maxima and its own slot's counts, so the words
// one process changes no other changes. Afterwards every process holds what one process running
// all items would have: the arrays written item by item are gathered piece by piece (process r's
// share of the items wrote one consecutive piece), the rest of what the worker declared (its
// slots' counts), or before it declares anything every array it may write, by merging every
// process's changes (RegionMerge). Before that the processes exchange their failures: a failure
// anywhere fails the batch everywhere with the code of the lowest failing rank. The chunks' random
// streams depend only on the seed, the block and the chunk, so the results are the same for any
// number of processes and threads.
std::uint32_t parallelFor(void* context, std::int64_t count, Work work, void* argument) {
  auto* e = static_cast<Executor*>(context);
  ++e->times.batches;
  Stopwatch watch;
  if (e->ranks <= 1) {
    if (count <= 0) return e->failure.load();
    const std::uint32_t code = runItems(e, 0, count, work, argument);
    watch.lap(e->times.items);
    return code;
  }
  const std::int64_t n = count > 0 ? count : 0;
  const auto share = [&](int r) { return e->shares[static_cast<std::size_t>(r)]; };
  double itemSeconds = 0.0;
  std::uint32_t local = e->failure.load();
  std::uint64_t check = static_cast<std::uint64_t>(n);
  std::vector<WorkerOutput> pieces;  // arrays written item by item
  try {
    std::vector<SharedRegion> regions;
    if (e->outputsDeclared) {
      for (const WorkerOutput& o : e->outputs) {
        if (o.bytes == 0 || o.data == nullptr) continue;
        if (o.itemBytes > 0) {
          pieces.push_back(o);
        } else {
          regions.push_back(SharedRegion{o.data, o.bytes});
        }
      }
    } else {
      regions = writableRegions(e);
    }
    std::uint64_t bytes = 0;
    for (const SharedRegion& r : regions) bytes += r.bytes;
    check = check * 1000003u ^ regions.size();
    check = check * 1000003u ^ bytes;
    for (const WorkerOutput& o : pieces) {
      check = check * 1000003u ^ o.bytes;
      check = check * 1000003u ^ o.itemBytes;
    }
    e->pieceOffsets.resize(static_cast<std::size_t>(e->ranks) + 1);
    e->batchSeconds.resize(static_cast<std::size_t>(e->ranks));
    divideBatch(e, n);
    const std::int64_t mine = share(e->rank + 1) - share(e->rank);
    e->progressScale = mine > 0 ? static_cast<double>(n) / static_cast<double>(mine) : 0.0;
    if (local == 0) {
      e->merge.snapshot(regions);
      watch.lap(e->times.snapshot);
      const double itemsStart = clockSeconds(CLOCK_MONOTONIC);
      local = runItems(e, share(e->rank), share(e->rank + 1), work, argument);
      itemSeconds = clockSeconds(CLOCK_MONOTONIC) - itemsStart;
      watch.lap(e->times.items);
    }
  } catch (...) {
    local = status::kOutOfMemory;
  }
  int who = -1;
  watch.restart();
  const auto ranks = static_cast<std::size_t>(e->ranks);
  const bool timed = e->batchSeconds.size() == ranks && e->shares.size() == ranks + 1;
  const std::uint32_t code = exchangeFailures(local, check, &who, itemSeconds, timed ? e->batchSeconds.data() : nullptr);
  watch.lap(e->times.waiting);
  if (code != 0) {
    e->failedRank = who;
    e->failure = code;
    return code;
  }
  try {
    e->merge.merge();
    for (const WorkerOutput& o : pieces) {
      for (int r = 0; r <= e->ranks; ++r) {
        const auto end = static_cast<unsigned __int128>(share(r)) * o.itemBytes;
        e->pieceOffsets[static_cast<std::size_t>(r)] = end < o.bytes ? static_cast<std::uint64_t>(end) : o.bytes;
      }
      gatherPieces(o.data, e->pieceOffsets.data());
    }
    if (timed) learnSpeeds(e);
    watch.lap(e->times.merging);
  } catch (...) {
    // The others are inside the same exchange and cannot be told apart from here: stop them all.
    std::fprintf(stderr, "zuvarta: process %d ran out of memory while sharing simulation results; stopping all\n",
                 e->rank);
    abortProcessGroup(1);
  }
  return 0;
}

void samplesDone(void* context, std::uint64_t samples) { static_cast<Executor*>(context)->samples += samples; }

// With ZUVARTA_SIMULATION_TIMES in the environment: where the run's time went, on standard error
// (wall-clock seconds, then the processor seconds of the whole process or of the driver thread).
void printTimes(const Executor* e, double wall, double cpu) {
  if (std::getenv("ZUVARTA_SIMULATION_TIMES") == nullptr) return;
  const Executor::Times& t = e->times;
  const double phases = t.items.wall + t.snapshot.wall + t.waiting.wall + t.merging.wall;
  std::fprintf(stderr,
               "zuvarta simulation times, process %d of %d, %d thread(s), %lld batches: run %.3f s (cpu %.3f s, "
               "%.2f million samples/s); "
               "items %.3f s; snapshot %.3f s (cpu %.3f); waiting %.3f s (cpu %.3f); merging %.3f s (cpu %.3f); "
               "other %.3f s\n",
               e->rank, e->ranks, e->threadCount, static_cast<long long>(t.batches), wall, cpu,
               wall > 0.0 ? 1e-6 * static_cast<double>(e->task->totalSamples) / wall : 0.0, t.items.wall,
               t.snapshot.wall, t.snapshot.cpu, t.waiting.wall, t.waiting.cpu, t.merging.wall, t.merging.cpu,
               wall - phases);
}

void driverMain(Executor* e) {
  std::fesetenv(FE_DFL_ENV);
  pthread_setname_np(pthread_self(), "zu-sim-driver");
  const double startWall = clockSeconds(CLOCK_MONOTONIC);
  const double startCpu = clockSeconds(CLOCK_PROCESS_CPUTIME_ID);
  e->times = Executor::Times{};
  std::uint32_t result = status::kOutOfMemory;
  ZuPoolOptions options{};
  options.kind = kZuPoolNamed;
  ZuPool* pool = e->host.table->PoolCreate(&options, nullptr, u"zuvendi");
  if (pool != nullptr) {
    e->pool.ops = ZuPool{trackedDestroy, trackedAlloc, trackedFree};
    e->pool.inner = pool;
    e->pool.regions.clear();
    e->outputsDeclared = false;
    e->outputs.clear();
    e->secondsPerItem.clear();
    std::uint32_t returned = 0;
    WorkerExtension* worker = e->worker;
    ZuSimulationTask* task = e->task;
    ZuPool* tracked = &e->pool.ops;
    const WorkerServices* services = &e->services;
    const std::uint32_t code = guarded([&] { returned = worker->RunTask(worker, task, tracked, services); });
    result = code != 0 ? code : returned;
    tracked->PoolDestroy(tracked);
  }
  printTimes(e, clockSeconds(CLOCK_MONOTONIC) - startWall, clockSeconds(CLOCK_PROCESS_CPUTIME_ID) - startCpu);
  std::lock_guard lock(e->mutex);
  e->result = result;
  e->finished = true;
  e->over.notify_all();
}

// Stops the threads (a run still going is interrupted first) and joins them and the driver.
void stopThreads(Executor* e) {
  recordFailure(e, kSimulationInterrupted);
  {
    std::lock_guard lock(e->mutex);
    e->shutdown = true;
    e->wake.notify_all();
    e->idle.notify_all();
  }
  for (std::thread& t : e->threads) {
    if (t.joinable()) t.join();
  }
  e->threads.clear();
  if (e->driver.joinable()) e->driver.join();
}

// ---- the operations ---------------------------------------------------------------------------------

void opRelease(ZuExecutor* handle) {
  Executor* e = executorOf(handle);
  if (e == nullptr) return;
  QuietFloatingPoint quiet;
  stopThreads(e);
  if (e->worker != nullptr) {
    e->worker->ExtensionRelease(reinterpret_cast<ZuExtension*>(e->worker));
    e->worker = nullptr;
  }
  e->request = nullptr;
  e->running = false;
}

void opExtensionRelease(ZuExtension* handle) {
  Executor* e = executorOf(reinterpret_cast<ZuExecutor*>(handle));
  if (e == nullptr) return;
  opRelease(&e->handle.ops);
  delete e;
  --gLiveExecutors;
}

void opInitialise(ZuExecutor* /*handle*/, ZuExecutorRequest* request) {
  if (request == nullptr) return;
  request->size = static_cast<std::int32_t>(sizeof(ZuExecutorRequest));
  const std::int32_t threads = executorThreads();
  const std::int32_t progressMilliseconds = 250;
  std::memcpy(reinterpret_cast<char*>(request) + kZuExecutorThreadsOption, &threads, sizeof threads);
  std::memcpy(reinterpret_cast<char*>(request) + kZuExecutorProgressOption, &progressMilliseconds,
              sizeof progressMilliseconds);
}

// Prepare on this process alone.
std::uint32_t prepareHere(ZuExecutor* handle, ZuExecutorRequest* request, const ZuExecutorHost* host) {
  Executor* e = executorOf(handle);
  if (e == nullptr || request == nullptr || host == nullptr || host->table == nullptr) return status::kInvalidArgument;
  QuietFloatingPoint quiet;
  e->host = *host;
  if (e->request != nullptr || request->size != static_cast<std::int32_t>(sizeof(ZuExecutorRequest))) {
    printLine(e, "The simulation executor was handed a request it cannot use.");
    return status::kInvalidArgument;
  }
  void* loaded = host->table->ExtensionLoad(request->workerName, request->workerNameLength, host->journal);
  if (loaded == nullptr) {
    const std::int64_t n = request->workerNameLength > 0 ? request->workerNameLength
                                                         : static_cast<std::int64_t>(wideLength(request->workerName));
    const std::string name =
        request->workerName != nullptr ? toUtf8(std::u16string_view(request->workerName, static_cast<std::size_t>(n))) : "";
    printLine(e, "The simulation worker \"" + name + "\" could not be loaded.");
    return status::kInvalidArgument;
  }
  e->worker = static_cast<WorkerExtension*>(loaded);
  std::int32_t threads = 0;
  std::int32_t progressMilliseconds = 0;
  std::memcpy(&threads, reinterpret_cast<const char*>(request) + kZuExecutorThreadsOption, sizeof threads);
  std::memcpy(&progressMilliseconds, reinterpret_cast<const char*>(request) + kZuExecutorProgressOption,
              sizeof progressMilliseconds);
  e->threadCount = threads > 0 ? threads : executorThreads();
  e->progressMilliseconds = progressMilliseconds > 0 ? progressMilliseconds : 0;
  e->shutdown = false;
  bool started = !gPrepareFails.load();
  if (started) {
    try {
      e->threads.reserve(static_cast<std::size_t>(e->threadCount));
      for (int i = 0; i < e->threadCount; ++i) e->threads.emplace_back(threadMain, e, i);
    } catch (...) {
      started = false;
    }
  }
  if (!started) {
    stopThreads(e);
    e->worker->ExtensionRelease(reinterpret_cast<ZuExtension*>(e->worker));
    e->worker = nullptr;
    printLine(e, "The simulation executor could not start its threads.");
    return status::kOutOfMemory;
  }
  e->failure = 0;
  e->request = request;
  e->rank = processRank();
  e->ranks = processCount();
  e->slotBase = static_cast<std::int64_t>(e->rank) * e->threadCount;
  e->services = WorkerServices{e, parallelFor, samplesDone, e->threadCount * e->ranks, declareOutputs};
  return 0;
}

// With several processes Prepare succeeds everywhere or nowhere, so that all of them run.
std::uint32_t opPrepare(ZuExecutor* handle, ZuExecutorRequest* request, const ZuExecutorHost* host) {
  const std::uint32_t local = prepareHere(handle, request, host);
  Executor* e = executorOf(handle);
  if (processCount() <= 1 || e == nullptr) return local;
  int who = -1;
  const std::uint32_t code = exchangeFailures(local, 0, &who);
  if (code == 0 || local != 0) return local;
  QuietFloatingPoint quiet;
  stopThreads(e);
  e->worker->ExtensionRelease(reinterpret_cast<ZuExtension*>(e->worker));
  e->worker = nullptr;
  e->request = nullptr;
  printLine(e, "The simulation executor could not be prepared on process " + std::to_string(who) + " of " +
                   std::to_string(processCount()) + ".");
  return code;
}

std::int32_t opWorkerCount(ZuExecutor* handle) {
  Executor* e = executorOf(handle);
  return e != nullptr && e->request != nullptr ? e->threadCount : 0;
}

std::uint32_t opRun(ZuExecutor* handle, ZuSimulationTask* task) {
  Executor* e = executorOf(handle);
  if (e == nullptr || e->request == nullptr || task == nullptr || e->running) return status::kInvalidArgument;
  QuietFloatingPoint quiet;
  e->task = task;
  e->samples = 0;
  e->failure = 0;
  e->failedRank = -1;
  e->interruptGeneration = gInterruptGeneration.load();
  e->finished = false;
  e->described = false;
  e->result = 0;
  e->lastProgress = std::chrono::steady_clock::time_point{};
  try {
    e->driver = std::thread(driverMain, e);
  } catch (...) {
    printLine(e, "The simulation executor could not start its threads.");
    return status::kOutOfMemory;
  }
  e->running = true;
  return 0;
}

std::uint32_t opWait(ZuExecutor* handle, std::int64_t timeoutMilliseconds) {
  Executor* e = executorOf(handle);
  if (e == nullptr || !e->running) return status::kInvalidArgument;
  QuietFloatingPoint quiet;
  std::unique_lock lock(e->mutex);
  if (timeoutMilliseconds < 0) {
    e->over.wait(lock, [&] { return e->finished; });
  } else if (!e->over.wait_for(lock, std::chrono::milliseconds(timeoutMilliseconds), [&] { return e->finished; })) {
    return status::kStillRunning;
  }
  if (e->result != 0 && !e->described) {
    e->described = true;
    printLine(e, describe(e, e->result));
  }
  return e->result;
}

std::uint64_t opProgressCount(ZuExecutor* handle) {
  Executor* e = executorOf(handle);
  return e != nullptr ? progressDone(e) : 0;
}

std::uint32_t opFinish(ZuExecutor* handle, std::int32_t /*seed*/) {
  Executor* e = executorOf(handle);
  if (e == nullptr || !e->running) return status::kInvalidArgument;
  QuietFloatingPoint quiet;
  if (e->driver.joinable()) e->driver.join();
  e->running = false;
  return 0;
}

}  // namespace

ZuExtension* loadExecutor() {
  auto* e = new (std::nothrow) Executor{};
  if (e == nullptr) return nullptr;
  e->handle.ops = ZuExecutor{opExtensionRelease, opInitialise, opPrepare, opWorkerCount, opRun,
                             opWait,             opProgressCount, opFinish, opRelease};
  e->handle.self = e;
  ++gLiveExecutors;
  return reinterpret_cast<ZuExtension*>(&e->handle);
}

std::int64_t liveExecutors() { return gLiveExecutors.load(); }

void interruptSimulations() { ++gInterruptGeneration; }

void setExecutorThreads(int threads) { gThreads = threads > 0 ? threads : 0; }

int executorThreads() {
  const int chosen = gThreads.load();
  if (chosen > 0) return chosen;
  // Processes sharing the machine share its cores.
  const unsigned cores = std::thread::hardware_concurrency();
  const int each = cores > 0 ? static_cast<int>(cores) / processesOnThisMachine() : 1;
  return each > 0 ? each : 1;
}

void interruptAtPiece(std::int64_t nth) {
  gPiecesSeen = 0;
  gInterruptNth = nth;
}

void setExecutorPrepareFails(bool fails) { gPrepareFails = fails; }

void clearSimulationHooks() {
  gInterruptNth = 0;
  gPiecesSeen = 0;
  gPrepareFails = false;
  gThreads = 0;
  failWorkerChunk(0);
}

}  // namespace zuhost
