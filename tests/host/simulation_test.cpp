// Simulation of the maximum statistic through the real module, executor and worker: results that
// do not depend on the number of threads, a stream that continues from run to run, coverage of
// the simulated critical value that follows the beta law the sample size is planned with, the
// control variate, and the failure paths (out of memory at every allocation, a fault on a worker
// thread, an interrupted run, siblings that cannot be loaded or prepared, out-of-range requests):
// each gives its status and message, leaks nothing, and leaves the instance usable.
#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "frame/state.h"
#include "host/executor.h"
#include "host/extensions.h"
#include "host/host_table.h"
#include "host/module.h"
#include "host/pool.h"
#include "host/simulation_worker.h"
#include "host_test_support.h"
#include "support/csv_rows.h"
#include "zuvarta/common.h"

namespace {

namespace st = zu::status;
using hosttest::HostTest;

// Stands for an absent value throughout: as a df it is the infinite-df setting, and it is the
// fallback for every optional read below, so a missing result still enters the bit comparisons
// instead of being skipped.
const double kMissing = zu::missingValue();

// A request: k means with a packed covariance, a comparison type, degrees of freedom.
struct Problem {
  std::int32_t type = zu::kTypeAllPairs;
  char sidedness = 'B';
  // Lower triangle stored by zu::packedIndex; its length alone fixes the number of means (see
  // meansOf), so k means need exactly k(k+1)/2 entries.
  std::vector<double> covariance;  // packed
  double df = 20;
  // Left empty, the request gets a null per-comparison df pointer and the single df applies; when
  // filled it needs one entry per comparison.
  std::vector<double> comparisonDf;
  std::int32_t method = zu::kMethodSimulation;
  double alpha = 0.05;
};

// Independent means: variances on the diagonal, zeros elsewhere; six variances give a packed
// vector of 21 entries.
std::vector<double> diagonal(const std::vector<double>& variances) {
  const std::size_t k = variances.size();
  std::vector<double> packed(k * (k + 1) / 2, 0.0);
  for (std::size_t i = 0; i < k; ++i) packed[zu::packedIndex(i, i)] = variances[i];
  return packed;
}

// Smallest k with k(k+1)/2 at least the packed length, e.g. 10 entries stop at k = 4 (4·5/2 = 10);
// a length that is not triangular rounds up.
std::int32_t meansOf(const Problem& p) {
  std::int32_t k = 0;
  while (static_cast<std::size_t>(k) * (k + 1) / 2 < p.covariance.size()) ++k;
  return k;
}

// Must agree with the module's own count, since the results array is sized from it: all pairs of 5
// means give 10, control types k - 1, every other type k.
std::int32_t comparisonsOf(std::int32_t type, std::int32_t k) {
  if (type == zu::kTypeAllPairs) return k * (k - 1) / 2;
  if (type == zu::kTypeControl || type == zu::kTypeControlUpper || type == zu::kTypeControlLower) return k - 1;
  return k;
}

// The request holds raw pointers into this object's vectors, so a RequestData is built in place
// and kept alive and unmoved while its request is in use.
struct RequestData {
  std::vector<double> estimates, covariance, comparisonDf, extraPoints;
  std::vector<ZuResultRecord> results;
  ZuComparisonRequest request{};

  explicit RequestData(const Problem& p) : covariance(p.covariance), comparisonDf(p.comparisonDf) {
    const std::int32_t k = meansOf(p);
    // Alternating estimates 0, -0.3, 0.6, -0.9, ...: fixed so every run of a problem sees the same
    // data.
    for (std::int32_t i = 0; i < k; ++i) estimates.push_back(0.3 * i * (i % 2 == 0 ? 1 : -1));
    // One result record per comparison; the module writes into this storage (or its own copy of
    // it).
    results.resize(static_cast<std::size_t>(comparisonsOf(p.type, k)));
    request.k = k;
    request.comparisonType = p.type;
    request.method = p.method;
    request.sidedness = p.sidedness;
    request.df = p.df;
    request.alpha = p.alpha;
    request.scale = 1;
    request.control = 0;
    request.estimates = estimates.data();
    request.covariance = covariance.data();
    // An empty vector maps to a null pointer rather than a pointer to nothing.
    request.comparisonDf = comparisonDf.empty() ? nullptr : comparisonDf.data();
    request.results = results.data();
    request.accuracy = 0.005;
    request.missProbability = 0.01;
    // A fixed seed makes every test that rebuilds the same problem start from the same stream,
    // which the clean-run comparisons rely on.
    request.seed = 20240611;
  }
  // The pointer is taken after the move, so it refers to the member's storage and not to the
  // argument.
  void setExtraPoints(std::vector<double> points) {
    extraPoints = std::move(points);
    request.extraPoints = extraPoints.data();
    request.extraPointCount = static_cast<std::int32_t>(extraPoints.size());
  }
};

// Returns null when the instance has no state; callers dereference it directly and so expect an
// instance that was created.
const zu::ComparisonState* stateOf(zuhost::Instance& instance) {
  return static_cast<const zu::ComparisonState*>(instance.state().value_or(nullptr));
}

// Compares by bit pattern so equal runs match exactly, including NaNs, which == on doubles would
// report as different; a null array gives an empty vector.
std::vector<std::uint64_t> bits(const double* values, std::size_t n) {
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; values != nullptr && i < n; ++i) out.push_back(std::bit_cast<std::uint64_t>(values[i]));
  return out;
}

// Everything a run leaves, bit for bit.
struct Outcome {
  // The defaulted == compares every field, so two outcomes match only if status, seed and every
  // stored bit agree.
  std::uint32_t status = 0;
  std::int32_t seed = 0;
  std::vector<std::uint64_t> maxima, companions, critical, adjusted, rows, records;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome outcome(zuhost::Instance& instance, std::uint32_t status) {
  Outcome o;
  o.status = status;
  const zu::ComparisonState* state = stateOf(instance);
  o.seed = state->seedInUse;
  // Maxima kept in memory: the whole sample, unless a block size smaller than the sample is in
  // use, then one block; a sample of 20000 with blocks of 6000 reads 6000.
  const double N = state->sampleSizeInUse;
  std::size_t stored = static_cast<std::size_t>(N);
  if (state->blockSizeInUse > 0 && state->blockSizeInUse < N) stored = static_cast<std::size_t>(state->blockSizeInUse);
  o.maxima = bits(state->simulatedMaxima, stored);
  o.companions = bits(state->companionMaxima, stored);
  // The single critical value comes first, followed by any per-comparison critical values.
  const double critical = instance.criticalValue().value_or(kMissing);
  o.critical = bits(&critical, 1);
  const std::vector<double> perComparison = instance.comparisonCriticalValues();
  const std::vector<double> adjusted = instance.adjustedP();
  const std::vector<std::uint64_t> more = bits(perComparison.data(), perComparison.size());
  o.critical.insert(o.critical.end(), more.begin(), more.end());
  o.adjusted = bits(adjusted.data(), adjusted.size());
  const auto* record = static_cast<const ZuSimulationRecord*>(state->simulationRecord);
  if (record != nullptr) {
    for (std::int32_t r = 0; r < record->rowCount; ++r) {
      const ZuSimulationRow& row = record->rows[r];
      // Four values per diagnostic row, in a fixed order, so a change in any of them changes the
      // outcome.
      for (double v : {row.q, row.simulatedP, row.computedP, row.variance}) o.rows.push_back(std::bit_cast<std::uint64_t>(v));
    }
    // The record's critical value closes the rows, so it is compared even when there are no rows.
    o.rows.push_back(std::bit_cast<std::uint64_t>(record->criticalValue));
  }
  for (std::int32_t c = 0; state->request.results != nullptr && c < state->comparisonCount; ++c) {
    // Each result record is read as 8-byte words, comparing every field at once without naming
    // them.
    const auto* words = reinterpret_cast<const std::uint64_t*>(state->request.results + c);
    o.records.insert(o.records.end(), words, words + sizeof(ZuResultRecord) / 8);
  }
  return o;
}

// True if any journal line has this status code at this severity; the tests use 4 for errors and 3
// for warnings.
bool hasLine(const std::vector<zuhost::JournalLine>& lines, std::uint32_t code, int severity) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const zuhost::JournalLine& l) { return l.code == code && l.severity == severity; });
}

// Substring match on the journal text, for messages whose wording the tests pin down.
bool hasText(const std::vector<zuhost::JournalLine>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const zuhost::JournalLine& l) { return l.text.find(text) != std::string::npos; });
}

// Formats the journal for assertion messages so a failure shows what the module said.
std::string journalText(const std::vector<zuhost::JournalLine>& lines) {
  std::string out;
  for (const auto& l : lines) out += "\n  [" + std::to_string(l.severity) + "] " + l.text;
  return out;
}

class Simulation : public HostTest {
 protected:
  // Every test needs the loaded module; a load failure stops the test with the module's own error.
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_TRUE(module_.ok()) << module_.error();
  }
  // A created and computed instance.
  std::unique_ptr<zuhost::Instance> computed(RequestData& data) {
    auto instance = module_.create(data.request);
    EXPECT_NE(instance, nullptr);
    if (instance == nullptr) return nullptr;
    EXPECT_EQ(instance->compute(), st::kOk);
    return instance;
  }
  zuhost::Module module_{ZU_BINARY_DIR};
};

// ---- reproducibility ----------------------------------------------------------------------------

struct ReproCase {
  // Becomes the generated test name, so it must be a valid identifier and unique among the cases.
  const char* name;
  Problem problem;
  bool controlVariate = false;
  // Zero sizes are passed to the request as they are, leaving the choice to the module.
  double sampleSize = 0;
  std::int32_t blockSize = 0;
};

const std::vector<ReproCase>& reproCases() {
  // Built once, so the instantiation and every test parameter refer to the same vector.
  static const std::vector<ReproCase> cases = [] {
    std::vector<ReproCase> c;
    Problem pairs;
    pairs.covariance = diagonal({0.20, 0.25, 0.15, 0.30, 0.22, 0.18});
    c.push_back({"pairs_unequal_diagnostic", pairs});
    Problem upper;
    upper.type = zu::kTypeControlUpper;
    upper.sidedness = 'U';
    upper.covariance = diagonal({0.10, 0.20, 0.25, 0.15, 0.30});
    upper.df = kMissing;
    // Infinite df and a one-sided upper test, with the control variate on; the only case whose
    // runs keep companion maxima.
    c.push_back({"control_upper_infinite_df_control_variate", upper, true});
    Problem anom;
    anom.type = zu::kTypeMeanDeviation;
    anom.covariance = diagonal({0.2, 0.125, 0.1, 0.1667, 0.25});
    anom.comparisonDf = {10, 12, 15, 20, 30};
    // Per-comparison df with a given sample of 3000 instead of one planned from the accuracy.
    c.push_back({"anom_per_comparison_df", anom, false, 3000});
    Problem single;
    single.type = zu::kTypeSingleMean;
    // Ten packed entries, so four correlated means, each tested by itself with 12 df.
    single.covariance = {0.5, 0.1, 0.4, 0.12, 0.08, 0.6, 0.05, 0.09, 0.11, 0.45};
    single.df = 12;
    c.push_back({"single_means_correlated", single});
    Problem blocks;
    blocks.covariance = diagonal({0.3, 0.3, 0.3, 0.3});
    // 20000 samples in blocks of 6000, so more than one block per run and only a block of maxima
    // kept.
    c.push_back({"pairs_several_blocks", blocks, false, 20000, 6000});
    return c;
  }();
  return cases;
}

// Parameterized over reproCases, sharing the module and the computed() helper.
class SimulationRepro : public Simulation, public ::testing::WithParamInterface<ReproCase> {};

TEST_P(SimulationRepro, SameSeedSameBitsWithOneTwoOrFourThreadsAndTheStreamContinues) {
  const ReproCase& c = GetParam();
  std::vector<std::vector<Outcome>> byThreads;
  for (int threads : {1, 2, 4}) {
    // Set before the instance is created; the worker count is then read back from its state.
    zuhost::setExecutorThreads(threads);
    RequestData data(c.problem);
    data.request.controlVariate = c.controlVariate ? 1 : 0;
    data.request.sampleSize = c.sampleSize;
    data.request.blockSize = c.blockSize;
    data.request.diagnostic = 1;
    // Extra points add diagnostic rows, so the rows also take part in the bit comparison.
    data.setExtraPoints({2.0, 2.5, kMissing});
    auto instance = computed(data);
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(instance->computeAtLevel(), st::kOk);
    std::vector<Outcome> runs;
    // Two runs on one instance: the second must continue the stream, not repeat the first.
    for (int run = 0; run < 2; ++run) runs.push_back(outcome(*instance, instance->simulate()));
    // Shows the thread setting really took effect, otherwise equal bits would prove nothing.
    EXPECT_EQ(stateOf(*instance)->workerCount, threads);
    EXPECT_EQ(instance->controlVariate().value_or(-1), c.controlVariate ? 1 : 0);
    byThreads.push_back(runs);
  }
  const std::vector<Outcome>& one = byThreads[0];
  ASSERT_EQ(one[0].status, st::kOk) << c.name;
  ASSERT_EQ(one[1].status, st::kOk) << c.name;
  ASSERT_FALSE(one[0].maxima.empty());
  // Companion maxima exist exactly when the control variate is on.
  EXPECT_EQ(one[0].companions.empty(), !c.controlVariate);
  // Whole vectors of two outcomes each: status, seed, maxima, companions, critical values,
  // adjusted p-values, rows and records.
  EXPECT_EQ(byThreads[1], one) << c.name << ": two threads";
  EXPECT_EQ(byThreads[2], one) << c.name << ": four threads";
  // The second run continues the stream: other samples and seed, as reproducible as the first.
  EXPECT_NE(one[1].seed, one[0].seed);
  EXPECT_NE(one[1].maxima, one[0].maxima);
  EXPECT_NE(one[1].critical, one[0].critical);
}

// Names each instantiation after its case so a failure points at the problem.
INSTANTIATE_TEST_SUITE_P(Cases, SimulationRepro, ::testing::ValuesIn(reproCases()),
                         [](const ::testing::TestParamInfo<ReproCase>& info) { return std::string(info.param.name); });

// ---- coverage -----------------------------------------------------------------------------------

// The problems of data/reference/simulation_coverage.csv, each with an exact method.
Problem coverageProblem(const std::string& name) {
  // An unknown name leaves the covariance empty, which the caller asserts against.
  Problem p;
  if (name == "pairs") {
    // Equal variances: the balanced case, where an exact method applies to all pairs.
    p.covariance = diagonal({1.0 / 6, 1.0 / 6, 1.0 / 6, 1.0 / 6, 1.0 / 6});  // balanced: studentized range
  } else if (name == "control") {
    p.type = zu::kTypeControl;
    p.covariance = diagonal({0.5, 1.0, 0.8, 1.2, 0.9});  // one-factor correlation
    // Infinite degrees of freedom for the comparisons with a control.
    p.df = kMissing;
  } else if (name == "control_upper") {
    p.type = zu::kTypeControlUpper;
    p.sidedness = 'U';
    p.covariance = diagonal({0.25, 0.25, 0.25, 0.25, 0.25});
    p.df = 15;
  } else if (name == "anom") {
    p.type = zu::kTypeMeanDeviation;
    p.covariance = diagonal({1.0 / 5, 1.0 / 8, 1.0 / 10, 1.0 / 6});
    p.df = 30;
  } else if (name == "pairs_tight") {
    p.covariance = diagonal(std::vector<double>(8, 0.125));
    p.df = 10;
  }
  return p;
}

// Each CSV row gives name, alpha, accuracy, miss probability, runs, planned sample size, expected
// miss rate and the accepted range of misses.
TEST_F(Simulation, CoverageOfTheCriticalValueFollowsTheBetaLawOfItsSampleSize) {
  const std::string path = std::string(ZU_SOURCE_DIR) + "/data/reference/simulation_coverage.csv";
  int cases = 0;
  zutest::forEachCsvRow(path, [&](const std::vector<std::string>& f, int, const std::string& text) {
    ASSERT_EQ(f.size(), 9u) << text;
    ++cases;
    const std::string name = f[0];
    const double alpha = std::stod(f[1]);
    const double epsilon = std::stod(f[2]);
    const double gamma = std::stod(f[3]);
    const int runs = std::stoi(f[4]);
    const double N = std::stod(f[5]);
    const int lo = std::stoi(f[7]);
    const int hi = std::stoi(f[8]);
    Problem problem = coverageProblem(name);
    ASSERT_FALSE(problem.covariance.empty()) << name;
    // The exact quantiles at 1 - alpha -+ epsilon bound the critical values that do not miss.
    double bounds[2];
    // The exact critical values at levels alpha + epsilon and alpha - epsilon; with alpha 0.05 and
    // epsilon 0.005 these are the 0.945 and 0.955 quantiles, the lower then the upper bound.
    for (int side = 0; side < 2; ++side) {
      Problem exact = problem;
      exact.method = zu::kMethodExact;
      exact.alpha = side == 0 ? alpha + epsilon : alpha - epsilon;
      RequestData data(exact);
      auto instance = computed(data);
      ASSERT_NE(instance, nullptr);
      ASSERT_EQ(instance->computeAtLevel(), st::kOk) << name;
      bounds[side] = instance->criticalValue().value_or(kMissing);
      ASSERT_FALSE(std::isnan(bounds[side])) << name;
    }
    problem.alpha = alpha;
    RequestData data(problem);
    // Accuracy and miss probability together plan the sample size, which must then equal the
    // table's N.
    data.request.accuracy = epsilon;
    data.request.missProbability = gamma;
    auto instance = computed(data);
    ASSERT_NE(instance, nullptr);
    int misses = 0;
    // Runs on one instance continue one stream, so each gives a fresh critical value to count.
    for (int run = 0; run < runs; ++run) {
      ASSERT_EQ(instance->simulate(), st::kOk) << name << " run " << run;
      const double critical = instance->criticalValue().value_or(kMissing);
      ASSERT_FALSE(std::isnan(critical));
      // A miss is a critical value outside the exact quantiles; their count must fall in the
      // table's range.
      if (critical < bounds[0] || critical > bounds[1]) ++misses;
    }
    EXPECT_EQ(instance->sampleSize().value_or(0), N) << name;
    EXPECT_GE(misses, lo) << name << ": " << misses << " of " << runs << " runs missed, expected about "
                          << runs * std::stod(f[6]);
    EXPECT_LE(misses, hi) << name << ": " << misses << " of " << runs << " runs missed, expected about "
                          << runs * std::stod(f[6]);
  });
  // Guards against a missing or empty table, which would otherwise pass with no cases.
  EXPECT_GE(cases, 5) << path;  // the reference table must be there
}

// ---- control variate ----------------------------------------------------------------------------

TEST_F(Simulation, ControlVariateShrinksTheErrorOfTheCriticalValue) {
  // Balanced all pairs: the control variate is the statistic itself, and its exact critical value
  // is the answer. Mildly unbalanced: the two still correlate closely.
  const std::vector<std::vector<double>> designs = {{0.2, 0.2, 0.2, 0.2, 0.2},
                                                    {0.20, 0.24, 0.17, 0.22, 0.19}};
  // Enough runs for the ratio of errors to be steady, as the comment below explains.
  constexpr int kRuns = 100;
  for (std::size_t d = 0; d < designs.size(); ++d) {
    Problem problem;
    problem.covariance = diagonal(designs[d]);
    double exact = kMissing;
    {
      Problem e = problem;
      e.method = zu::kMethodExact;
      RequestData data(e);
      auto instance = computed(data);
      ASSERT_NE(instance, nullptr);
      ASSERT_EQ(instance->computeAtLevel(), st::kOk);
      exact = instance->criticalValue().value_or(kMissing);
    }
    std::vector<double> values[2];
    // Once without and once with the control variate, at the same sample size.
    for (int cv = 0; cv < 2; ++cv) {
      RequestData data(problem);
      data.request.controlVariate = cv;
      // A fixed size, so both settings draw the same number of samples and only the estimator
      // differs.
      data.request.sampleSize = 2000;
      auto instance = computed(data);
      ASSERT_NE(instance, nullptr);
      for (int run = 0; run < kRuns; ++run) {
        ASSERT_EQ(instance->simulate(), st::kOk);
        values[cv].push_back(instance->criticalValue().value_or(kMissing));
      }
      EXPECT_EQ(instance->controlVariate().value_or(-1), cv);
    }
    // Root mean square distance from a given centre: the exact value for the error, the runs' own
    // mean for the spread.
    auto rms = [&](const std::vector<double>& v, double centre) {
      double sum = 0;
      for (double x : v) sum += (x - centre) * (x - centre);
      return std::sqrt(sum / static_cast<double>(v.size()));
    };
    auto mean = [](const std::vector<double>& v) {
      double sum = 0;
      for (double x : v) sum += x;
      return sum / static_cast<double>(v.size());
    };
    if (d == 0) {
      // Error against the exact value: the control variate leaves about one spacing of the
      // order statistics (the largest maximum at or below Xc); the plain estimate's error is
      // the sampling error of the quantile, near seven times larger at 2000 samples. Over 100
      // runs the ratio of the two errors is steady (about 0.15 with every stream tried); over 20
      // it varied by a third from one stream to another.
      EXPECT_LT(rms(values[1], exact), 0.2 * rms(values[0], exact)) << "balanced";
    } else {
      // Spread over the runs.
      EXPECT_LT(rms(values[1], mean(values[1])), 0.5 * rms(values[0], mean(values[0]))) << "unbalanced";
    }
  }
}

// ---- failure paths ------------------------------------------------------------------------------

Problem failureProblem() {
  // Four means in a correlated covariance, compared with a control: three comparisons, each with
  // its own df.
  Problem p;
  p.type = zu::kTypeControl;
  p.covariance = {0.5, 0.1, 0.4, 0.12, 0.08, 0.6, 0.05, 0.09, 0.11, 0.45};
  p.comparisonDf = {12, 15, 18};
  return p;
}

TEST_F(Simulation, OutOfMemoryAtEveryAllocationIsReportedAndLeavesTheInstanceUsable) {
  // Two threads, so allocations on both the run's thread and a worker thread can be failed.
  zuhost::setExecutorThreads(2);
  // Counts of loaded host resources before any instance, compared after each one is released to
  // show nothing leaked.
  const zuhost::HostCensus loaded = zuhost::census();
  for (bool controlVariate : {false, true}) {
    Problem problem = failureProblem();
    // The control-variate pass runs with the single df, without per-comparison df.
    if (controlVariate) problem.comparisonDf.clear();
    // The run without a fault.
    Outcome clean;
    std::int64_t allocations = 0;
    {
      RequestData data(problem);
      data.request.controlVariate = controlVariate ? 1 : 0;
      data.request.diagnostic = 1;
      auto instance = computed(data);
      ASSERT_NE(instance, nullptr);
      ASSERT_EQ(instance->computeAtLevel(), st::kOk);
      // Allocations of one clean run, giving the range of allocations to fail one at a time.
      const std::uint64_t before = zuhost::allocationCount();
      clean = outcome(*instance, instance->simulate());
      allocations = static_cast<std::int64_t>(zuhost::allocationCount() - before);
      ASSERT_EQ(clean.status, st::kOk);
    }
    ASSERT_GT(allocations, 10);
    std::int64_t reported = 0;
    // One past the count, so the last pass reaches no fault and takes the clean branch.
    for (std::int64_t n = 1; n <= allocations + 1; ++n) {
      const std::string where = std::string(controlVariate ? "control variate" : "per-comparison df") +
                                ", allocation " + std::to_string(n) + " of " + std::to_string(allocations);
      RequestData data(problem);
      data.request.controlVariate = controlVariate ? 1 : 0;
      data.request.diagnostic = 1;
      auto instance = computed(data);
      ASSERT_NE(instance, nullptr) << where;
      ASSERT_EQ(instance->computeAtLevel(), st::kOk) << where;
      // What the level left before any simulation, which a failed run must leave untouched.
      const Outcome level = outcome(*instance, 0);
      zuhost::failAllocation(n);
      const std::uint32_t status = instance->simulate();
      // Cleared right after the run, so reading the outcome and the next run are not failed.
      zuhost::clearAllocationFaults();
      const Outcome failed = outcome(*instance, status);
      const Outcome again = outcome(*instance, instance->simulate());
      // Equal to the clean run means the fault was never reached or was absorbed.
      if (failed == clean) {
        // The fault was not reached (or cost nothing): the next run continues the stream.
        EXPECT_EQ(again.status, st::kOk) << where;
        EXPECT_NE(again.seed, clean.seed) << where;
      } else {
        ++reported;
        EXPECT_EQ(status, st::kOutOfMemory) << where << journalText(instance->journalLines());
        EXPECT_TRUE(hasLine(instance->journalLines(), st::kOutOfMemory, 4)) << where;
        // The error came back as a status; no exception reached the caller.
        EXPECT_EQ(instance->lastException(), 0u) << where;
        // Nothing of the failed run is kept: no maxima, the seed and the records as the level
        // left them.
        EXPECT_TRUE(failed.maxima.empty()) << where;
        EXPECT_EQ(failed.seed, level.seed) << where;
        EXPECT_EQ(failed.records, level.records) << where;
        // Usable afterwards: the next run is the clean first run.
        EXPECT_EQ(again, clean) << where;
      }
      // Releasing the instance must return every host resource it held.
      instance.reset();
      ASSERT_EQ(zuhost::census(), loaded) << where;
    }
    // Most faults must be reported, not just a few, or the loop tested little.
    EXPECT_GT(reported, 10);
  }
  // The run's pool and the worker's pool that cannot be created.
  for (std::int64_t n = 1; n <= 2; ++n) {
    RequestData data(failureProblem());
    auto instance = computed(data);
    ASSERT_NE(instance, nullptr);
    zuhost::failCreation(zuhost::Creation::kPool, n);
    EXPECT_EQ(instance->simulate(), st::kOutOfMemory) << "pool " << n;
    // Zero disarms the creation fault before the retry.
    zuhost::failCreation(zuhost::Creation::kPool, 0);
    EXPECT_TRUE(hasLine(instance->journalLines(), st::kOutOfMemory, 4)) << "pool " << n;
    EXPECT_EQ(instance->simulate(), st::kOk) << "pool " << n;
  }
}

// One way a simulation can fail outside the module: how to arm it, the status code expected in the
// journal, and the executor's text.
struct SiblingFailure {
  const char* name;
  void (*arm)();
  std::uint32_t message;   // the module's own message
  const char* journal;     // what the executor says, or nullptr
};

TEST_F(Simulation, FaultsInterruptionsAndMissingSiblingsFailTheRunNotTheProcess) {
  // Each hook breaks one part of a run: a worker chunk, a piece, loading a sibling, or starting
  // threads.
  const std::vector<SiblingFailure> failures = {
      {"worker fault", [] { zuhost::failWorkerChunk(2); }, st::kFailed, "floating-point invalid operation"},
      {"interrupted", [] { zuhost::interruptAtPiece(2); }, st::kFailed, "interrupted"},
      {"no executor", [] { zuhost::setExtensionLoadFails("zuromil", true); }, st::kCreateFailed, nullptr},
      {"no worker", [] { zuhost::setExtensionLoadFails("zuvendi", true); }, st::kFailed, "could not be loaded"},
      {"threads not started", [] { zuhost::setExecutorPrepareFails(true); }, st::kFailed, "could not start"},
  };
  const zuhost::HostCensus loaded = zuhost::census();
  Outcome clean;
  {
    RequestData data(failureProblem());
    auto instance = computed(data);
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(instance->computeAtLevel(), st::kOk);
    clean = outcome(*instance, instance->simulate());
    ASSERT_EQ(clean.status, st::kOk);
  }
  for (const SiblingFailure& f : failures) {
    RequestData data(failureProblem());
    auto instance = computed(data);
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(instance->computeAtLevel(), st::kOk);
    const Outcome level = outcome(*instance, 0);
    // Armed after computeAtLevel, so only the simulation meets the failure.
    f.arm();
    const std::uint32_t status = instance->simulate();
    // Cleared before anything else runs, so the follow-up run on this instance is unaffected.
    zuhost::clearExtensionHooks();
    const auto lines = instance->journalLines();
    // Whatever code the journal carries, the call itself returns kFailed.
    EXPECT_EQ(status, st::kFailed) << f.name << journalText(lines);
    EXPECT_EQ(instance->lastException(), 0u) << f.name;
    EXPECT_TRUE(hasLine(lines, f.message, 4)) << f.name << journalText(lines);
    // Some failures add no executor text; for those only the status line is checked.
    if (f.journal != nullptr) {
      EXPECT_TRUE(hasText(lines, f.journal)) << f.name << journalText(lines);
    }
    // The records keep what the level gave them (estimates, limits, adjusted p-values).
    const Outcome failed = outcome(*instance, status);
    EXPECT_EQ(failed.records, level.records) << f.name;
    EXPECT_TRUE(failed.maxima.empty()) << f.name;
    EXPECT_EQ(failed.seed, level.seed) << f.name;
    // And the instance goes on as if the failure had not happened.
    EXPECT_EQ(outcome(*instance, instance->simulate()), clean) << f.name;
    instance.reset();
    EXPECT_EQ(zuhost::census(), loaded) << f.name;
  }
}

// ---- requests that cannot be simulated ------------------------------------------------------------

TEST_F(Simulation, OutOfRangeSettingsAreRefusedWithTheirStatus) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Bad {
    const char* name;
    void (*set)(ZuComparisonRequest&);
  };
  // Each case breaks one setting of an otherwise valid request; all must be refused before any
  // sampling.
  const std::vector<Bad> cases = {
      {"alpha 0", [](ZuComparisonRequest& r) { r.alpha = 0; }},
      {"alpha 1", [](ZuComparisonRequest& r) { r.alpha = 1; }},
      {"alpha NaN", [](ZuComparisonRequest& r) { r.alpha = kNaN; }},
      {"accuracy 0", [](ZuComparisonRequest& r) { r.accuracy = 0; }},
      {"accuracy NaN", [](ZuComparisonRequest& r) { r.accuracy = kNaN; }},
      {"accuracy negative", [](ZuComparisonRequest& r) { r.accuracy = -0.01; }},
      {"accuracy too coarse", [](ZuComparisonRequest& r) { r.accuracy = 0.5; }},
      {"miss probability 0", [](ZuComparisonRequest& r) { r.missProbability = 0; }},
      {"miss probability 1", [](ZuComparisonRequest& r) { r.missProbability = 1; }},
      {"miss probability NaN", [](ZuComparisonRequest& r) { r.missProbability = kNaN; }},
      {"size NaN", [](ZuComparisonRequest& r) { r.sampleSize = kNaN; }},
      {"size below 1", [](ZuComparisonRequest& r) { r.sampleSize = 0.25; }},
      {"size negative", [](ZuComparisonRequest& r) { r.sampleSize = -100; }},
      {"size infinite", [](ZuComparisonRequest& r) { r.sampleSize = std::numeric_limits<double>::infinity(); }},
      {"block size 2", [](ZuComparisonRequest& r) { r.blockSize = 2; }},
      {"block size negative", [](ZuComparisonRequest& r) { r.blockSize = -5; }},
  };
  // Refused with kSimulationImpossible and a journal line, not an exception.
  for (const Bad& c : cases) {
    RequestData data(failureProblem());
    c.set(data.request);
    auto instance = computed(data);
    ASSERT_NE(instance, nullptr) << c.name;
    EXPECT_EQ(instance->simulate(), st::kSimulationImpossible) << c.name;
    EXPECT_EQ(instance->lastException(), 0u) << c.name;
    EXPECT_TRUE(hasLine(instance->journalLines(), st::kSimulationImpossible, 4)) << c.name;
  }
  // Too many blocks to count: the size is named, then the run fails.
  {
    RequestData data(failureProblem());
    // A size the block count cannot hold: the journal names the size, and the run reports kFailed
    // rather than kSimulationImpossible.
    data.request.sampleSize = 1e16;
    auto instance = computed(data);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->simulate(), st::kFailed);
    const auto lines = instance->journalLines();
    EXPECT_TRUE(hasLine(lines, st::kSampleSizeTooLarge, 4)) << journalText(lines);
    EXPECT_TRUE(hasText(lines, "sample size 1E16 is too large")) << journalText(lines);
  }
  // A given size replaces the requested accuracy, with a warning naming both.
  {
    RequestData data(failureProblem());
    // A given sample size overrides the requested accuracy; the accuracy it reaches is reported
    // with a warning at severity 3.
    data.request.sampleSize = 10000;
    auto instance = computed(data);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->simulate(), st::kOk);
    const auto lines = instance->journalLines();
    EXPECT_TRUE(hasLine(lines, st::kAccuracyAdjusted, 3)) << journalText(lines);
    EXPECT_TRUE(hasText(lines, "0.005 was replaced by 0.00561333")) << journalText(lines);
    // The accuracy now read back is the one the given size achieves.
    EXPECT_NEAR(instance->accuracy().value_or(0), 0.0056133285102030223, 1e-15);
  }
}

TEST_F(Simulation, SimulateNeedsComputeAndPositiveVariances) {
  {
    RequestData data(failureProblem());
    auto instance = module_.create(data.request);
    ASSERT_NE(instance, nullptr);
    // Simulating before compute fails with kNotComputed in the journal.
    EXPECT_EQ(instance->simulate(), st::kFailed);
    EXPECT_TRUE(hasLine(instance->journalLines(), st::kNotComputed, 4));
  }
  {
    Problem p = failureProblem();
    // A zero variance for the third mean; compute's status is not checked, simulate must report
    // kNotEstimable.
    p.covariance[zu::packedIndex(2, 2)] = 0.0;
    RequestData data(p);
    auto instance = module_.create(data.request);
    ASSERT_NE(instance, nullptr);
    instance->compute();
    EXPECT_EQ(instance->simulate(), st::kNotEstimable);
    EXPECT_TRUE(hasLine(instance->journalLines(), st::kVarianceNotPositive, 4));
    EXPECT_EQ(instance->structure().value_or(0), -1);
  }
  {
    // Another method: nothing to simulate, nothing changed.
    Problem p = failureProblem();
    // A non-simulation method: simulate returns kOk and the outcome stays as it was.
    p.method = zu::kMethodExact;
    RequestData data(p);
    auto instance = computed(data);
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(instance->computeAtLevel(), st::kOk);
    const Outcome before = outcome(*instance, 0);
    EXPECT_EQ(instance->simulate(), st::kOk);
    EXPECT_EQ(outcome(*instance, 0), before);
  }
}

// ---- results, records and progress -------------------------------------------------------------

int gProgressCalls = 0;
// Counted by the callbacks below and reset at the start of the progress test.
int gCompletionCalls = 0;
// Counts callbacks entered with any floating-point trap enabled, which must stay at zero.
int gTrapsOnInCallback = 0;
std::vector<std::pair<double, double>> gProgress;

// Records each progress report; fegetexcept returns the enabled traps, so a nonzero value means
// the caller saw the worker's environment.
void onProgress(ZuInstanceHandle*, double elapsed, double count) {
  ++gProgressCalls;
  if (fegetexcept() != 0) ++gTrapsOnInCallback;
  gProgress.emplace_back(elapsed, count);
}

void onCompletion(ZuInstanceHandle*) {
  ++gCompletionCalls;
  if (fegetexcept() != 0) ++gTrapsOnInCallback;
}

// Compares the simulation's records with the level's and with the exact method's.
TEST_F(Simulation, RecordsCarryTheSimulatedValuesInTheOrientationOfTheLevel) {
  // The exact method's records for comparison.
  Problem exactProblem = failureProblem();
  exactProblem.method = zu::kMethodExact;
  RequestData exactData(exactProblem);
  auto exact = computed(exactData);
  ASSERT_NE(exact, nullptr);
  ASSERT_EQ(exact->computeAtLevel(), st::kOk);
  // Points into the exact instance's state, so it stays valid while that instance lives.
  const ZuResultRecord* exactRecords = stateOf(*exact)->request.results;

  RequestData data(failureProblem());
  auto instance = computed(data);
  ASSERT_NE(instance, nullptr);
  ASSERT_EQ(instance->computeAtLevel(), st::kOk);
  // The instance's own copy of the records (the request's arrays are copied at create).
  const ZuResultRecord* records = stateOf(*instance)->request.results;
  // Copied before simulate, to show afterwards what the simulation changed and what it kept.
  const std::vector<ZuResultRecord> level(records, records + data.results.size());
  ASSERT_EQ(instance->simulate(), st::kOk);
  // Per-comparison degrees of freedom: the critical value is stored for every comparison.
  const std::vector<double> critical = instance->comparisonCriticalValues();
  const std::vector<double> adjusted = instance->adjustedP();
  ASSERT_EQ(adjusted.size(), data.results.size());
  ASSERT_EQ(critical.size(), data.results.size());
  const auto* record = static_cast<const ZuSimulationRecord*>(stateOf(*instance)->simulationRecord);
  for (std::size_t c = 0; c < data.results.size(); ++c) {
    const ZuResultRecord& r = records[c];
    // Estimates read mean i minus control, as after the level; limits from the simulated value.
    EXPECT_EQ(r.estimate, level[c].estimate) << c;
    EXPECT_EQ(r.estimate, exactRecords[c].estimate) << c;
    // Every comparison carries the one simulated critical value.
    EXPECT_EQ(critical[c], record->criticalValue) << c;
    // Two-sided limits: width is twice the critical value times the standard error.
    EXPECT_NEAR(r.upper - r.lower, 2.0 * critical[c] * r.stderror, 1e-12) << c;
    // The adjusted p-value is one minus the simulated probability of the comparison's row, and
    // close to the exact method's.
    EXPECT_EQ(r.adjustedP, adjusted[c]) << c;
    EXPECT_EQ(adjusted[c], 1.0 - record->rows[c].simulatedP) << c;
    // Simulated and exact adjusted p-values agree within 0.02.
    EXPECT_NEAR(adjusted[c], exactRecords[c].adjustedP, 0.02) << c;
  }
}

TEST_F(Simulation, ProgressReachesTheCallerWithItsOwnFloatingPointEnvironment) {
  gProgressCalls = gCompletionCalls = gTrapsOnInCallback = 0;
  gProgress.clear();
  // With each clock read half a second later and a one-second interval, progress is due within a
  // few reads.
  zuhost::setClockStep(0.5);  // every clock read advances half a second
  RequestData data(failureProblem());
  // Set on the request directly, so the run uses the single df.
  data.request.comparisonDf = nullptr;
  data.request.sampleSize = 200000;
  data.request.progressInterval = 1;
  data.request.diagnostic = 1;
  auto instance = computed(data);
  ASSERT_NE(instance, nullptr);
  instance->setProgressCallback(onProgress);
  instance->setCompletionCallback(onCompletion);
  ASSERT_EQ(instance->simulate(), st::kOk);
  EXPECT_EQ(gCompletionCalls, 1);
  ASSERT_GT(gProgressCalls, 0);
  EXPECT_EQ(gTrapsOnInCallback, 0);
  // Elapsed time must grow from report to report, and each count lies between 1 and the sample
  // size.
  for (std::size_t i = 0; i < gProgress.size(); ++i) {
    EXPECT_GT(gProgress[i].first, 0.0);
    EXPECT_GE(gProgress[i].second, 1.0);
    EXPECT_LE(gProgress[i].second, 200000.0);
    if (i > 0) {
      EXPECT_GT(gProgress[i].first, gProgress[i - 1].first);
    }
  }
  // Without diagnostic the caller hears nothing during the run.
  const int calls = gProgressCalls;
  instance.reset();
  data.request.diagnostic = 0;
  instance = computed(data);
  ASSERT_NE(instance, nullptr);
  instance->setProgressCallback(onProgress);
  ASSERT_EQ(instance->simulate(), st::kOk);
  EXPECT_EQ(gProgressCalls, calls);
}

TEST_F(Simulation, DiagnosticLinesCompareComputedAndSimulatedProbabilities) {
  Problem p;
  p.covariance = diagonal({0.2, 0.2, 0.2});
  RequestData data(p);
  data.request.diagnostic = 1;
  // Debug output together with the diagnostic rows.
  data.request.debug = 1;
  data.setExtraPoints({3.0});
  auto instance = computed(data);
  ASSERT_NE(instance, nullptr);
  ASSERT_EQ(instance->simulate(), st::kOk);
  const auto lines = instance->journalLines();
  // Prefixes of the diagnostic lines that compare computed and simulated probabilities.
  for (const char* text : {"ComputeP(q,0,1) = ", "ComputeP(q,1,2) = ", "ComputeP(qs) = ", "ComputeP(qc) = ",
                           "ComputeP(qf) = ", "ComputeP(q1) = "}) {
    EXPECT_TRUE(hasText(lines, text)) << text << journalText(lines);
  }
}

}  // namespace
