// One whole computation through the module, as a host runs it: create, Compute, ComputeAtLevel,
// Simulate for the simulation method, BuildLetterDisplay when asked, read the results and the
// attributes, destroy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/request_json.h"
#include "host/journal.h"

namespace zucli {

struct ComparisonRow {
  int index = 0;
  std::vector<int> means;  // [a, b] for a - b, or [i]
  double estimate, stderror, t, lower, upper, pAdjusted;
  bool selected = false;
};

// Two means that share a letter although their comparison is significant at the level.
struct LetterConflict {
  int first = 0, second = 0;  // the means, in display order
  double pAdjusted = 0;
};

struct LetterDisplay {
  std::vector<int> order;          // means from the largest estimate down
  std::vector<std::string> lines;  // one per mean in that order
  int columns = 0;
  // The display draws each group as a run of means in sorted order. With unequal standard
  // errors significance is not monotone in the distance between sorted means, so a run may
  // join two means that differ significantly; such pairs are listed here so the display is
  // never read as showing every difference.
  std::vector<LetterConflict> conflicts;
};

// What a step-down run left in the library's step-down record (read before the instance goes).
struct StepDownStep {
  int comparison = 0;                  // the comparison tested at this step (its index)
  std::vector<std::int32_t> setSizes;  // the sizes of the hypothesis sets this step is adjusted over
};

struct StepDownSummary {
  std::int32_t mode = 0;     // the request's stepDown: 1 plain, 2 and more logically constrained
  bool recordPresent = false;
  std::int32_t positions = 0;
  std::int32_t status = 0;   // the record's status word (0, 2 time limit, 3 missing statistic, ...)
  // The adjusted p-values are step-down ones: the record holds per-position p-values (or, for the
  // simulation method, the simulated per-position sums). Without them the library gives
  // single-step values (e.g. analysis of means with the exact method).
  bool stepDownValues = false;
  // With status 2: whether Compute ran for at least timeLimit seconds. The set search of all pairs
  // also stops, with the same status, as soon as its list of sets would outgrow a fixed memory
  // budget; a stop well before the time limit was that one.
  bool timeLimitElapsed = false;
  std::vector<StepDownStep> steps;  // in step order, from the most significant comparison
};

// What a simulation run left (read after Simulate succeeded).
struct SimulationSummary {
  double sampleSize = 0;    // the size the run was planned for (given, or from the accuracy)
  double totalSamples = 0;  // samples drawn (the blocks can add a few)
  double accuracy = 0;      // the accuracy in force (with a given size: the one it attains)
  double criticalValue = 0; // the simulated critical value
  std::int32_t seed = 0;    // the seed the run started from
  std::int32_t blocks = 0;
};

struct RunResult {
  std::uint32_t status = 0;  // first failing status, 0 when every operation succeeded
  std::string failedOperation;
  bool created = false;
  std::int32_t structure = 0, exactApplies = 0, rank = -1, comparisonCount = 0, maxSeverity = 0;
  std::int32_t typeInUse = 0;
  char sidedness = 'B';
  double criticalValue = 0;
  std::vector<double> comparisonCriticalValues;
  std::vector<ComparisonRow> comparisons;
  std::optional<LetterDisplay> letters;
  // Present when the request asked for step-down testing and Compute ran.
  std::optional<StepDownSummary> stepDown;
  // Present when the simulation ran to the end.
  std::optional<SimulationSummary> simulation;
  // Ctrl-C stopped the simulation: nothing of the run may be shown as a result.
  bool interrupted = false;
  std::vector<zuhost::JournalLine> journal;
  // The request as given, so that a printed result names what it answers: the comparison type
  // and method codes, the level, the error degrees of freedom (missing: infinite) and the means'
  // labels (empty when the request has none).
  std::int32_t requestType = 0, method = 0;
  // The set size bound and its completion option of a logically constrained run, as requested.
  std::int32_t setLimit = -1, setOption = 0;
  double alpha = 0.05, df = 0;
  std::vector<std::string> labels;
};

// Runs the request. Failures of the module are in result.status (and the journal); problems of
// the host itself (the module cannot be loaded) throw std::runtime_error. The result records of
// data are released once read (data.results empty, data.raw.results null).
RunResult runRequest(RequestData& data, bool letters);

}  // namespace zucli
