// The simulation run; see run_simulation.h.
#include "methods/run_simulation.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

#include "dist/elementary.h"
#include "frame/host_access.h"
#include "frame/messages.h"
#include "frame/state.h"
#include "methods/comparison_factors.h"
#include "methods/compute_q.h"
#include "methods/factor_analytic_sizes.h"
#include "methods/simulation_size.h"
#include "stepdown/step_down_record.h"
#include "zuvarta/common.h"

namespace zu {
namespace {

static_assert(offsetof(StepDownRecord, simulationSums) == kZuStepDownSumsOffset,
              "the worker finds the step-down sums at this offset");

// The first progress wait (seconds): a run long enough to report shows its first progress after
// about a second (with an interval of a second or less).
constexpr double kFirstWait = 1.0;

// The step-down record when a run writes per-position sums into it: step-down asked for, a record
// with positions and everything the worker reads.
StepDownRecord* stepDownTarget(const ComparisonState* state) {
  if (state->request.stepDown == 0 || state->stepDownRecord == nullptr) return nullptr;
  auto* record = static_cast<StepDownRecord*>(state->stepDownRecord);
  if (record->positionCount <= 0 || record->membership == nullptr || record->comparisonOfStep == nullptr ||
      record->positionStatistics == nullptr || record->stepOfPosition == nullptr ||
      record->bonferroniValues == nullptr) {
    return nullptr;
  }
  return record;
}

// A number for a message: precision digits through "%.*g", zero-terminated in buffer.
const ZuChar* numberText(double value, int precision, ZuChar (&buffer)[40]) {
  const int n = FormatNumber(nullptr, value, precision, 0, buffer, 40);
  buffer[n > 0 && n < 40 ? n : 0] = 0;
  return buffer;
}

void reportAccuracyReplaced(ZuInstanceHandle* handle, double requested, double attained) {
  ZuChar first[40];
  ZuChar second[40];
  ReportMessage(handle, status::kAccuracyAdjusted, numberText(requested, 6, first), numberText(attained, 6, second));
}

// The sample size in the message: eight columns of the numeric format, else nine digits.
void reportTooLarge(ZuInstanceHandle* handle, double samples) {
  ComparisonState* state = stateOf(handle);
  ZuChar text[40];
  text[0] = 0;
  const int n = state->formatter != nullptr ? FormatNumber(state->formatter, samples, 8, 0, nullptr, 0) : 0;
  if (n > 0 && n < 32) {
    std::memcpy(text, state->formatter->text32, static_cast<std::size_t>(n) * sizeof(ZuChar));
    text[n] = 0;
  } else {
    numberText(samples, 9, text);
  }
  ReportMessage(handle, status::kSampleSizeTooLarge, text);
}

// Scales each of m rows of c doubles to unit length; a zero row stays zero. The lengths go to
// norms when it is not null.
void scaleRows(double* rows, std::int32_t m, std::int32_t c, double* norms) {
  for (std::int32_t i = 0; i < m; ++i) {
    double* row = rows + static_cast<std::size_t>(i) * static_cast<std::size_t>(c);
    double sum = 0.0;
    for (std::int32_t j = 0; j < c; ++j) sum += row[j] * row[j];
    const double length = std::sqrt(sum);
    if (norms != nullptr) norms[i] = length;
    if (length > 0.0) {
      for (std::int32_t j = 0; j < c; ++j) row[j] /= length;
    }
  }
}

// Everything one run holds, released in one place.
class Run {
 public:
  explicit Run(ZuInstanceHandle* handle) : handle_(handle), state_(stateOf(handle)) {}

  std::uint32_t execute();

 private:
  std::uint32_t outOfMemory() {
    memoryFailed_ = true;
    return status::kOutOfMemory;
  }
  std::uint32_t finish(std::uint32_t code);
  bool buildFactors();
  bool buildSingleMeanRows();
  bool buildControlVariate();
  bool probe(std::size_t doubles);
  void combineStepDown(const StepDownRecord* record, double total);

  ZuInstanceHandle* handle_;
  ComparisonState* state_;
  ZuSimulationRecord* record_ = nullptr;
  ZuPool* pool_ = nullptr;
  bool memoryFailed_ = false;
  // The comparisons of the family and their factor rows.
  std::int32_t all_ = 0;
  std::int32_t used_ = 0;
  std::int32_t* members_ = nullptr;
  std::int32_t columns_ = 0;
  double* factors_ = nullptr;
  bool controlVariate_ = false;
  double controlCritical_ = 0.0;
  double* controlFactors_ = nullptr;
  // New arrays of the instance, kept only when the run succeeds.
  double* maxima_ = nullptr;
  double* companions_ = nullptr;
  double* positionArrays_[5] = {};
  // The executor.
  ZuExtension* loaded_ = nullptr;
  ZuExecutor* executor_ = nullptr;
  bool prepared_ = false;
  bool running_ = false;
  detail::SimulationRun* run_ = nullptr;
};

bool Run::probe(std::size_t doubles) {
  void* block = poolAlloc(pool_, (doubles > 0 ? doubles : 1) * sizeof(double));
  if (block == nullptr) return false;
  poolFree(pool_, block);
  return true;
}

// Single means: the rows of the Cholesky factor Compute left (packed lower triangle), without
// the columns of zero pivots when the rank is reduced, scaled to unit length; the lengths are the
// rows' norms with the row-norm option.
bool Run::buildSingleMeanRows() {
  const std::int32_t k = state_->request.k;
  const double* L = state_->choleskyFactor;
  std::int32_t* column = poolAllocArray<std::int32_t>(pool_, static_cast<std::size_t>(k));
  double* norms = poolAllocArray<double>(pool_, static_cast<std::size_t>(k));
  if (column == nullptr || norms == nullptr) return false;
  const bool reduce = state_->request.rankReduction != 0 && state_->rank > 0 && state_->rank < k;
  columns_ = 0;
  for (std::int32_t j = 0; j < k; ++j) {
    const bool pivot = L[packedIndex(static_cast<std::size_t>(j), static_cast<std::size_t>(j))] != 0.0;
    column[j] = (!reduce || pivot) ? columns_++ : -1;
  }
  factors_ = poolAllocArray<double>(pool_, static_cast<std::size_t>(k) * static_cast<std::size_t>(columns_));
  if (factors_ == nullptr) return false;
  for (std::int32_t i = 0; i < k; ++i) {
    for (std::int32_t j = 0; j <= i; ++j) {
      if (column[j] < 0) continue;
      factors_[static_cast<std::size_t>(i) * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(column[j])] =
          L[packedIndex(static_cast<std::size_t>(i), static_cast<std::size_t>(j))];
    }
  }
  scaleRows(factors_, k, columns_, norms);
  if (state_->request.rowNorm != 0) {
    for (std::int32_t i = 0; i < k && i < record_->rowCount; ++i) record_->rows[i].rowNorm = norms[i];
  }
  return true;
}

// The factor rows of the comparisons in the family, in comparison order.
bool Run::buildFactors() {
  all_ = state_->comparisonCount;
  members_ = poolAllocArray<std::int32_t>(pool_, all_ > 0 ? static_cast<std::size_t>(all_) : 1);
  if (members_ == nullptr) return false;
  // With result records the family is the comparisons reported (Compute's selection).
  const bool selection = state_->request.results != nullptr && state_->familyMembers != nullptr;
  used_ = 0;
  for (std::int32_t c = 0; c < all_; ++c) {
    if (!selection || state_->familyMembers[c] != 0) members_[used_++] = c;
  }
  if (state_->typeInUse == kTypeSingleMean) {
    if (!buildSingleMeanRows()) return false;
  } else {
    std::int32_t count = 0;
    columns_ = state_->request.k;
    factors_ = BuildComparisonFactors(handle_, state_->typeInUse, &count, nullptr, pool_);
    if (factors_ == nullptr || count != all_) return false;
  }
  // Rows of comparisons outside the family are dropped (members are in increasing order).
  const std::size_t width = static_cast<std::size_t>(columns_);
  for (std::int32_t i = 0; i < used_; ++i) {
    if (members_[i] != i) {
      std::memmove(factors_ + static_cast<std::size_t>(i) * width,
                   factors_ + static_cast<std::size_t>(members_[i]) * width, width * sizeof(double));
    }
  }
  return true;
}

// The control variate: the maximum over the same comparisons of means with the diagonal
// covariance of the effective sizes (for all pairs their geometric mean), whose distribution the
// exact method gives; Xc is its critical value at alpha. Only for the whole family of a type with
// an exact method. Returns false only when memory runs out.
bool Run::buildControlVariate() {
  controlVariate_ = false;
  const std::int32_t type = state_->typeInUse;
  if (state_->request.controlVariate == 0 || type == kTypeSingleMean || used_ != all_) return true;
  const double* w = FactorAnalyticSizes(handle_, nullptr, nullptr);
  if (w == nullptr) return state_->memoryExhausted == 0;
  const std::int32_t k = state_->request.k;
  double* D = poolAllocArray<double>(pool_, packedSize(static_cast<std::size_t>(k)));
  if (D == nullptr) return false;
  for (std::int32_t l = 0; l < k; ++l) {
    if (std::isnan(w[l]) || !(w[l] > 0.0)) return true;
  }
  if (type == kTypeAllPairs) {
    double logSum = 0.0;
    for (std::int32_t l = 0; l < k; ++l) logSum += std::log(w[l]);
    const double common = 1.0 / moduleExp(logSum / k);
    for (std::int32_t l = 0; l < k; ++l) D[packedIndex(static_cast<std::size_t>(l), static_cast<std::size_t>(l))] = common;
  } else {
    for (std::int32_t l = 0; l < k; ++l) {
      D[packedIndex(static_cast<std::size_t>(l), static_cast<std::size_t>(l))] = 1.0 / w[l];
    }
  }
  std::int32_t count = 0;
  controlFactors_ = BuildComparisonFactors(handle_, type, &count, D, pool_);
  if (controlFactors_ == nullptr) return false;
  if (count != all_) return true;
  const double xc = ComputeQ(handle_, state_->request.alpha, kMethodExact, -1);
  if (state_->memoryExhausted != 0) return false;
  if (std::isnan(xc)) return true;
  controlCritical_ = xc;
  controlVariate_ = true;
  return true;
}

// Per-position estimates of a step-down record from the worker's three sums, with the
// Bonferroni value e of each position as a control variate: for u = sum1/T (the share of samples
// whose maximum over the set reaches the position's statistic), v = sum2/T (its Bonferroni
// counterpart) and s = sum3/T, the combination u Y + (e + u - v) Z with the weights that minimise
// the variance; then the largest estimate of each step, made non-decreasing along the steps,
// becomes the simulated p-value of the comparison the step tests.
void Run::combineStepDown(const StepDownRecord* record, double total) {
  const std::int32_t n = record->positionCount;
  double* estimate = positionArrays_[3];
  double* error = positionArrays_[4];
  for (std::int32_t l = 0; l < n; ++l) {
    const double u = positionArrays_[0][l] / total;
    const double v = positionArrays_[1][l] / total;
    const double s = positionArrays_[2][l] / total;
    const double e = record->bonferroniValues[l];
    const double w = 1.0 - u;
    const double X = (-v - 2.0 * w) * v + (s + u - u * u);
    const double V = (v - u) * w;
    const double D = X + V + (u * w + V);
    double Z = 0.0;
    double Y = 1.0;
    if (greaterQuiet(D, 0.0)) {
      Z = (u * w + V) / D;
      Y = (X + V) / D;
    }
    estimate[l] = u * Y + (e + u - v) * Z;
    const double radicand = ((X * Z - 2.0 * V * Y) * Z + u * w * Y * Y) / total;
    error[l] = greaterEqualQuiet(radicand, 0.0) ? std::sqrt(radicand) : 0.0;
  }
  const std::int32_t m = all_;
  double previous = missingValue();
  double previousError = missingValue();
  for (std::int32_t step = 0; step < m; ++step) {
    double value = missingValue();
    double valueError = missingValue();
    for (std::int32_t l = 0; l < n; ++l) {
      if (record->stepOfPosition[l] != step) continue;
      if (std::isnan(value) || greaterQuiet(estimate[l], value)) {
        value = estimate[l];
        valueError = error[l];
      }
    }
    if (!std::isnan(previous) && (std::isnan(value) || lessQuiet(value, previous))) {
      value = previous;
      valueError = previousError;
    }
    previous = value;
    previousError = valueError;
    const std::int32_t comparison = record->comparisonOfStep[step];
    if (comparison < 0 || comparison >= record_->rowCount) continue;
    ZuSimulationRow& row = record_->rows[comparison];
    row.simulatedP = std::isnan(value) ? missingValue() : 1.0 - value;
    row.variance = std::isnan(valueError) ? missingValue() : valueError * valueError;
  }
}

std::uint32_t Run::execute() {
  const ZuComparisonRequest& request = state_->request;
  record_ = static_cast<ZuSimulationRecord*>(state_->simulationRecord);
  if (record_ == nullptr) return status::kFailed;

  // Sample size and blocks. The request's own values decide every run; a block size of 1 or 2
  // leaves no room for the last block's search.
  SimulationSizeRequest sizeRequest;
  sizeRequest.alpha = request.alpha;
  sizeRequest.missProbability = request.missProbability;
  sizeRequest.accuracy = request.accuracy;
  sizeRequest.sampleSize = request.sampleSize;
  sizeRequest.exactAccuracy = request.exactAccuracy != 0;
  const std::int32_t b = request.blockSize == 0 ? kDefaultBlockSize : request.blockSize;
  const SimulationSize size = PlanSampleSize(sizeRequest);
  if (!size.possible || b < 3) {
    ReportMessage(handle_, status::kSimulationImpossible);
    return status::kSimulationImpossible;
  }
  if (size.accuracyReplaced) reportAccuracyReplaced(handle_, request.accuracy, size.accuracy);
  const bool singleBlock = request.singleBlock != 0;
  const BlockPlan blocks = PlanBlocks(size.samples, b, singleBlock, request.alpha, size.accuracy, size.z);
  if (blocks.tooLarge) {
    reportTooLarge(handle_, size.samples);
    return status::kFailed;
  }

  // The run's own pool.
  const ZuHostTable* host = hostTable();
  ZuPoolOptions options{};
  options.kind = kZuPoolNamed;
  pool_ = host->PoolCreate(&options, nullptr, u"WORKPOOL");
  if (pool_ == nullptr) return finish(outOfMemory());

  // Factor rows.
  if (state_->typeInUse == kTypeSingleMean && state_->choleskyFactor == nullptr) {
    ReportMessage(handle_, status::kNotEstimable);
    return finish(status::kNotEstimable);
  }
  if (!buildFactors()) return finish(outOfMemory());
  if (used_ == 0) {
    ReportMessage(handle_, status::kNotEstimable);
    return finish(status::kNotEstimable);
  }
  if (!buildControlVariate()) return finish(outOfMemory());
  const std::int32_t m = used_;
  double* comparisonDf = nullptr;
  if (request.comparisonDf != nullptr) {
    comparisonDf = poolAllocArray<double>(pool_, static_cast<std::size_t>(m));
    if (comparisonDf == nullptr) return finish(outOfMemory());
    for (std::int32_t i = 0; i < m; ++i) comparisonDf[i] = request.comparisonDf[members_[i]];
  }

  // Copies of the rows' values for the worker.
  const std::int32_t rows = record_->rowCount > 0 && record_->rows != nullptr ? record_->rowCount : 0;
  const std::size_t rowSlots = rows > 0 ? static_cast<std::size_t>(rows) : 1;
  double* rowNorms = poolAllocArray<double>(pool_, rowSlots);
  double* rowValues = poolAllocArray<double>(pool_, rowSlots);
  double* rowComputed = poolAllocArray<double>(pool_, rowSlots);
  if (rowNorms == nullptr || rowValues == nullptr || rowComputed == nullptr) return finish(outOfMemory());
  for (std::int32_t r = 0; r < rows; ++r) {
    rowNorms[r] = record_->rows[r].rowNorm;
    rowValues[r] = record_->rows[r].q;
    rowComputed[r] = record_->rows[r].computedP;
  }

  // The maxima arrays, and room for what the worker will need (dropped at once).
  StepDownRecord* stepDown = used_ == all_ ? stepDownTarget(state_) : nullptr;
  const std::size_t mm = static_cast<std::size_t>(m);
  if ((comparisonDf != nullptr && !probe(mm)) ||
      (request.diagnostic != 0 && request.debug != 0 && (!probe(mm * (mm + 1) / 2) || !probe(mm))) ||
      (blocks.blocks > 1 && !probe(2 * rowSlots)) || (stepDown != nullptr && (!probe(mm) || !probe(mm)))) {
    return finish(outOfMemory());
  }
  const std::size_t stored = static_cast<std::size_t>(blocks.stored);
  maxima_ = poolAllocArray<double>(state_->instancePool, stored);
  if (maxima_ == nullptr) return finish(outOfMemory());
  if (controlVariate_) {
    companions_ = poolAllocArray<double>(state_->instancePool, stored);
    if (companions_ == nullptr) return finish(outOfMemory());
  }
  if (stepDown != nullptr) {
    for (double*& array : positionArrays_) {
      array = poolAllocArray<double>(state_->workPool, static_cast<std::size_t>(stepDown->positionCount));
      if (array == nullptr) return finish(outOfMemory());
    }
  }

  // The executor.
  loaded_ = static_cast<ZuExtension*>(host->ExtensionLoad(u"zuromil", 7, nullptr));
  if (loaded_ == nullptr) {
    ReportMessage(handle_, status::kCreateFailed);
    return finish(status::kFailed);
  }
  executor_ = reinterpret_cast<ZuExecutor*>(loaded_);
  void* runMemory = poolAlloc(pool_, sizeof(detail::SimulationRun));
  auto* executorRequest = static_cast<ZuExecutorRequest*>(poolAlloc(pool_, sizeof(ZuExecutorRequest)));
  if (runMemory == nullptr || executorRequest == nullptr) return finish(outOfMemory());
  run_ = new (runMemory) detail::SimulationRun{};
  ZuSimulationTask& task = run_->task;
  executor_->Initialise(executor_, executorRequest);
  executorRequest->size = static_cast<std::int32_t>(sizeof(ZuExecutorRequest));
  executorRequest->task = &task;
  executorRequest->workerName = u"zuvendi";
  executorRequest->workerNameLength = 7;
  // No options block is given: the threads and the progress spacing are the executor's defaults.
  const std::int32_t zero = 0;
  std::memcpy(reinterpret_cast<char*>(executorRequest) + kZuExecutorThreadsOption, &zero, sizeof zero);
  std::memcpy(reinterpret_cast<char*>(executorRequest) + kZuExecutorProgressOption, &zero, sizeof zero);
  executorRequest->progress = ReportSimulationProgress;
  const ZuExecutorHost hostOperations{host, handle_->journal};
  if (executor_->Prepare(executor_, executorRequest, &hostOperations) != 0) {
    ReportMessage(handle_, status::kFailed);
    return finish(status::kFailed);
  }
  prepared_ = true;
  const double workers = executor_->WorkerCount(executor_);

  // The task.
  task.seed = state_->seedInUse;
  task.blockSize = blocks.blocks > 1 ? b : static_cast<std::int32_t>(blocks.stored);
  task.blockCount = blocks.blocks;
  task.totalSamples = blocks.totalSamples;
  task.df = request.df;
  task.alpha = request.alpha;
  task.controlCritical = controlVariate_ ? controlCritical_ : 0.0;
  task.missProbability = size.missProbability;
  task.debug = request.debug;
  task.diagnostic = request.diagnostic;
  task.rowNorm = request.rowNorm;
  task.sidedness = state_->sidednessInUse;
  task.comparisonType = state_->typeInUse;
  task.comparisonCount = m;
  task.controlCount = controlVariate_ ? m : 0;
  task.columns = columns_;
  task.dfCount = comparisonDf != nullptr ? m : 0;
  task.rowCount = rows;
  task.positionCount = stepDown != nullptr ? stepDown->positionCount : 0;
  task.comparisonDf = comparisonDf;
  task.factors = factors_;
  task.controlFactors = controlVariate_ ? controlFactors_ : nullptr;
  task.rowNorms = rowNorms;
  task.rowValues = rowValues;
  task.rowComputed = rowComputed;
  if (stepDown != nullptr) {
    task.positionStatistics = stepDown->positionStatistics;
    task.membership = stepDown->membership;
    task.comparisonOfStep = stepDown->comparisonOfStep;
    task.stepDownRecord = stepDown;
  }
  task.maxima = maxima_;
  task.companion = companions_;
  task.result = record_;
  task.instance = handle_;
  task.startTime = ElapsedClock(state_);
  task.lastCheck = task.startTime;
  task.progressWait = kFirstWait;
  run_->handle = handle_;
  run_->interval = request.progressInterval;
  run_->reports = request.diagnostic != 0 && handle_->progress != nullptr && handle_->progress->progress != nullptr &&
                  request.progressInterval > 0;
  run_->firstCheckDone = false;
  // The worker writes the sums into the new arrays; the record gets them back if the run fails.
  double* previousSums[3] = {};
  if (stepDown != nullptr) {
    for (int i = 0; i < 3; ++i) {
      previousSums[i] = stepDown->simulationSums[i];
      stepDown->simulationSums[i] = positionArrays_[i];
    }
  }

  if (executor_->Run(executor_, &task) != 0) {
    if (stepDown != nullptr) {
      for (int i = 0; i < 3; ++i) stepDown->simulationSums[i] = previousSums[i];
    }
    ReportMessage(handle_, status::kFailed);
    return finish(status::kFailed);
  }
  running_ = true;
  const std::uint32_t outcome = detail::WaitForRun(executor_, *run_);
  if (outcome != 0) {
    if (stepDown != nullptr) {
      for (int i = 0; i < 3; ++i) stepDown->simulationSums[i] = previousSums[i];
    }
    if (outcome == status::kHostOutOfMemory) return finish(outOfMemory());
    ReportMessage(handle_, status::kFailed);
    return finish(status::kFailed);
  }

  // Success: the new arrays, sizes and seed replace the last run's together.
  executor_->Finish(executor_, task.seedAfter);
  running_ = false;
  poolFree(state_->instancePool, state_->simulatedMaxima);
  poolFree(state_->instancePool, state_->companionMaxima);
  state_->simulatedMaxima = maxima_;
  state_->companionMaxima = companions_;
  maxima_ = nullptr;
  companions_ = nullptr;
  state_->seedInUse = task.seedAfter;
  state_->sampleSizeInUse = size.samples;
  state_->totalSamples = static_cast<double>(blocks.totalSamples);
  state_->accuracyInUse = size.accuracy;
  state_->missProbabilityInUse = size.missProbability;
  state_->blockSizeInUse = b;
  state_->controlVariateInUse = controlVariate_ ? 1 : 0;
  state_->workerCount = workers;
  record_->blockCount = blocks.blocks;
  if (stepDown != nullptr) {
    for (int i = 0; i < 3; ++i) poolFree(state_->workPool, previousSums[i]);
    poolFree(state_->workPool, stepDown->combinedEstimate);
    poolFree(state_->workPool, stepDown->combinedError);
    stepDown->combinedEstimate = positionArrays_[3];
    stepDown->combinedError = positionArrays_[4];
    combineStepDown(stepDown, static_cast<double>(blocks.totalSamples));
    for (double*& array : positionArrays_) array = nullptr;
  }
  return finish(0);
}

// Releases the run: the executor (its prepared run, then the loaded handle), the arrays a failed
// run leaves unused, the temporary pool; reports a pending out-of-memory.
std::uint32_t Run::finish(std::uint32_t code) {
  if (executor_ != nullptr) {
    if (running_) executor_->Finish(executor_, state_->seedInUse);
    if (prepared_) executor_->Release(executor_);
    loaded_->ExtensionRelease(loaded_);
    executor_ = nullptr;
    loaded_ = nullptr;
  }
  poolFree(state_->instancePool, maxima_);
  poolFree(state_->instancePool, companions_);
  for (double* array : positionArrays_) poolFree(state_->workPool, array);
  if (run_ != nullptr) {
    run_->~SimulationRun();
    run_ = nullptr;
  }
  if (pool_ != nullptr) pool_->PoolDestroy(pool_);
  pool_ = nullptr;
  if (memoryFailed_) ReportMessage(handle_, status::kOutOfMemory);
  return code;
}

}  // namespace

std::uint32_t RunSimulation(ZuInstanceHandle* handle) {
  if (stateOf(handle) == nullptr) return status::kFailed;
  Run run(handle);
  return run.execute();
}

}  // namespace zu
