#include "cli/run_request.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "cli/progress_bar.h"
#include "host/module.h"
#include "zuvarta/common.h"
#include "zuvarta/zuvarta.h"

namespace zucli {
namespace {

// The means the comparisons of a type read, one comparison after the other in enumeration order
// (all pairs: (0,1), (0,2), ..., (1,2), ...; versus control: each other mean with the control;
// otherwise each mean alone). Generated as they are read, so that no second list of k(k-1)/2
// entries is held beside the rows.
class ComparisonMeans {
 public:
  ComparisonMeans(std::int32_t type, int k, int control) : type_(type), k_(k), control_(control) {
    if (isVersusControl()) skipControl();
  }
  // The current comparison's means, then on to the next.
  std::vector<int> next() {
    if (type_ == zu::kTypeAllPairs) {
      std::vector<int> means{i_, j_};
      if (++j_ >= k_) {
        ++i_;
        j_ = i_ + 1;
      }
      return means;
    }
    if (isVersusControl()) {
      std::vector<int> means{i_, control_};
      ++i_;
      skipControl();
      return means;
    }
    return {i_++};
  }

 private:
  bool isVersusControl() const {
    return type_ == zu::kTypeControl || type_ == zu::kTypeControlUpper || type_ == zu::kTypeControlLower;
  }
  void skipControl() {
    if (i_ == control_) ++i_;
  }
  std::int32_t type_;
  int k_, control_;
  int i_ = 0, j_ = 1;
};

// Pairs of means that share a letter while their two-mean comparison has an adjusted p-value at
// or below alpha. Only comparisons between two means are checked: pairs without a comparison
// (two non-control means) are drawn as different by the display and have nothing to contradict.
std::vector<LetterConflict> letterConflicts(const LetterDisplay& display, const std::vector<ComparisonRow>& rows,
                                            double alpha) {
  std::vector<LetterConflict> out;
  const std::size_t k = std::min(display.order.size(), display.lines.size());
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = i + 1; j < k; ++j) {
      const std::string& a = display.lines[i];
      const std::string& b = display.lines[j];
      bool share = false;
      for (std::size_t c = 0; c < std::min(a.size(), b.size()) && !share; ++c) share = a[c] != ' ' && a[c] == b[c];
      if (!share) continue;
      const int x = display.order[i], y = display.order[j];
      for (const auto& row : rows) {
        if (row.means.size() != 2) continue;
        const bool same = (row.means[0] == x && row.means[1] == y) || (row.means[0] == y && row.means[1] == x);
        if (same && !zu::isMissingOrNan(row.pAdjusted) && row.pAdjusted <= alpha) {
          out.push_back({x, y, row.pAdjusted});
          break;
        }
      }
    }
  }
  return out;
}

// The step-down record as the library left it: per step, the comparison it tests and the sizes of
// the sets of its positions. Every array is checked before it is read: a failed run (a missing
// statistic, memory exhausted) leaves some of them absent.
StepDownSummary readStepDownRecord(const void* address, std::int32_t mode, std::int32_t m, std::int32_t method) {
  StepDownSummary summary;
  summary.mode = mode;
  if (address == nullptr) return summary;
  const auto& record = *static_cast<const zuvarta_step_down_record*>(address);
  summary.recordPresent = true;
  summary.status = record.status;
  summary.positions = std::max(0, record.positionCount);
  // The simulation has no per-position p-values: its step-down estimates come from the sums the
  // simulation worker leaves in the record.
  summary.stepDownValues =
      record.positionP != nullptr || (method == zu::kMethodSimulation && record.simulationSums[0] != nullptr);
  if (m <= 0 || record.comparisonOfStep == nullptr) return summary;
  summary.steps.resize(static_cast<std::size_t>(m));
  for (std::int32_t s = 0; s < m; ++s) summary.steps[s].comparison = record.comparisonOfStep[s];
  if (record.stepOfPosition == nullptr || record.membership == nullptr) return summary;
  for (std::int32_t l = 0; l < summary.positions; ++l) {
    const std::int32_t s = record.stepOfPosition[l];
    if (s < 0 || s >= m) continue;
    const std::int32_t* row = record.membership + static_cast<std::size_t>(l) * static_cast<std::size_t>(m);
    std::int32_t size = 0;
    for (std::int32_t j = 0; j < m; ++j) size += row[j] != 0;
    summary.steps[s].setSizes.push_back(size);
  }
  return summary;
}

// The letter display BuildLetterDisplay left in the state, when it was built to the end: for each
// mean from the largest estimate down, its letters at the columns in use.
std::optional<LetterDisplay> readLetterDisplay(const void* state) {
  const zuvarta_letter_display* record = zuvarta_state_letter_display(state);
  const std::int32_t k = zuvarta_state_request(state)->k;
  if (record == nullptr || record->columnCount <= 0 || k < 1 || record->order == nullptr ||
      record->columnInUse == nullptr || record->text == nullptr) {
    return std::nullopt;
  }
  LetterDisplay display;
  display.columns = record->columnCount;
  display.order.assign(record->order, record->order + k);
  for (std::int32_t position = 0; position < k; ++position) {
    const char* line = record->text + 2 * static_cast<std::size_t>(position) * ZUVARTA_LETTER_COLUMNS;
    std::string letters;
    for (int c = 0; c < ZUVARTA_LETTER_COLUMNS; ++c) {
      if (record->columnInUse[c] != 0) letters.push_back(line[c]);
    }
    display.lines.push_back(std::move(letters));
  }
  return display;
}

}  // namespace

RunResult runRequest(RequestData& data, bool letters) {
  static zuhost::Module module;
  if (!module.ok()) throw std::runtime_error("cannot load the library module: " + module.error());
  module.environment().clear();

  RunResult result;
  const ZuComparisonRequest& request = data.request();
  result.requestType = request.comparisonType;
  result.method = request.method;
  result.alpha = request.alpha;
  result.df = request.df;
  result.labels = data.labels;
  result.sidedness = request.sidedness;
  result.setLimit = request.setLimit;
  result.setOption = request.setOption;
  const bool simulation = request.method == zu::kMethodSimulation;
  // On a terminal a simulation shows its progress. The library reports progress only with its
  // diagnostic switch on, which without debug adds no printed line and changes no result; the
  // reports come every second unless the request sets their interval itself.
  const bool showProgress = simulation && stderrIsTerminal() && data.raw.debug == 0 && data.raw.progressInterval > 0;
  if (showProgress) {
    data.raw.diagnostic = 1;
    if (!data.progressIntervalGiven) data.raw.progressInterval = 1;
  }
  zuhost::CreateOutcome outcome;
  auto instance = module.create(data.request(), &outcome);
  if (!instance) {
    result.status = zu::status::kCreateFailed;
    result.failedOperation = "create";
    result.journal = outcome.instanceLines;
    for (auto& line : module.environment().lines()) result.journal.push_back(line);
    for (auto& line : result.journal) result.maxSeverity = std::max(result.maxSeverity, line.severity);
    return result;
  }
  result.created = true;

  auto step = [&](const char* name, std::uint32_t status) {
    if (status != 0 && result.status == 0) {
      result.status = status;
      result.failedOperation = name;
    }
    return status == 0;
  };
  // Compute may fail for part of the comparisons (not estimable) and still fill the records.
  const auto computeStarted = std::chrono::steady_clock::now();
  step("Compute", instance->compute());
  const double computeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - computeStarted).count();
  // The records hold results only after a Compute that ran through (possibly with comparisons
  // that are not estimable).
  const bool recordsFilled = result.status == 0 || result.status == zu::status::kNotEstimable;
  if (recordsFilled) {
    step("ComputeAtLevel", instance->computeAtLevel());
    if (result.status == 0 && simulation) {
      if (showProgress) {
        instance->setProgressCallback(&progressCallback);
        progressBegin(expectedSimulationSamples(request));
      }
      std::uint32_t status = 0;
      {
        const InterruptGuard guard;
        status = instance->simulate();
        result.interrupted = guard.interrupted() && status != 0;
      }
      if (showProgress) progressEnd();
      if (step("Simulate", status)) {
        const auto* record = static_cast<const ZuSimulationRecord*>(instance->simulationRecord().value_or(nullptr));
        SimulationSummary summary;
        summary.sampleSize = instance->sampleSize().value_or(zu::missingValue());
        summary.totalSamples = instance->totalSamples().value_or(zu::missingValue());
        summary.accuracy = instance->accuracy().value_or(zu::missingValue());
        summary.criticalValue = record != nullptr ? record->criticalValue : zu::missingValue();
        summary.seed = record != nullptr ? static_cast<std::int32_t>(record->seed) : request.seed;
        summary.blocks = record != nullptr ? record->blockCount : 0;
        result.simulation = summary;
      }
    }
    if (letters && result.status == 0) step("BuildLetterDisplay", instance->buildLetterDisplay());
  }

  result.structure = instance->structure().value_or(0);
  result.exactApplies = instance->exactApplies().value_or(0);
  result.comparisonCount = instance->comparisonCount().value_or(0);
  result.typeInUse = instance->typeInUse().value_or(request.comparisonType);
  result.sidedness = instance->sidedness().value_or(result.sidedness);
  result.criticalValue = instance->criticalValue().value_or(zu::missingValue());
  result.maxSeverity = instance->maxSeverity().value_or(0);
  result.comparisonCriticalValues = instance->comparisonCriticalValues();
  const void* state = instance->state().value_or(nullptr);
  if (request.stepDown != 0 && recordsFilled) {
    result.stepDown = readStepDownRecord(instance->stepDownRecord().value_or(nullptr), request.stepDown,
                                         result.comparisonCount, request.method);
    result.stepDown->timeLimitElapsed = computeSeconds >= static_cast<double>(request.timeLimit);
  }
  if (state != nullptr) {
    result.rank = zuvarta_state_rank(state);
    const zuvarta_result* records = zuvarta_state_request(state)->results;
    ComparisonMeans means(request.comparisonType, request.k, request.control);
    const auto count = std::min<std::size_t>(static_cast<std::size_t>(std::max(0, data.comparisonCount())),
                                             static_cast<std::size_t>(std::max(0, result.comparisonCount)));
    // Reserved at once: growing by doubling would hold the old and the new block together.
    if (recordsFilled && records != nullptr) result.comparisons.reserve(count);
    for (std::size_t c = 0; recordsFilled && records != nullptr && c < count; ++c) {
      const zuvarta_result& r = records[c];
      result.comparisons.push_back(ComparisonRow{static_cast<int>(c), means.next(), r.estimate, r.stderror, r.t,
                                                 r.lower, r.upper, r.adjustedP, r.selected != 0});
    }
    if (letters) {
      result.letters = readLetterDisplay(state);
      if (result.letters) result.letters->conflicts = letterConflicts(*result.letters, result.comparisons, request.alpha);
    }
  }
  for (auto& line : instance->journalLines()) result.journal.push_back(line);
  instance->destroy();
  // The rows now hold all the records said; the records, k(k-1)/2 of 72 bytes for all pairs,
  // need not stay beside them while the report is built.
  std::vector<ZuResultRecord>().swap(data.results);
  data.raw.results = nullptr;
  return result;
}

}  // namespace zucli
