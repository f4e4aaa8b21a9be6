// Every allocation of every operation, failed in turn, through the real module: the operation
// either reports out of memory (status and journal line) and leaves nothing computed under the
// failure readable as a result, or it ends exactly as the run without the fault did. A failure
// that turns into a missing value and then into a 0/1 fallback, reported as success, is the
// fault this guards against. Every instance is destroyed and the host's census compared, so a
// block or pool left behind fails the test (the sanitizer build finds heap leaks).
#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frame/state.h"
#include "host/module.h"
#include "host/pool.h"
#include "host_test_support.h"
#include "methods/letter_display.h"
#include "zuvarta/common.h"

namespace {

namespace st = zu::status;
using hosttest::HostTest;

struct SweepCase {
  const char* name;
  std::int32_t type;
  std::int32_t method;
  char sidedness;
  std::vector<double> estimates;
  std::vector<double> covariance;  // packed
  bool comparisonDf = false;       // one df per comparison (critical value per comparison)
};

// Unequal variances, uncorrelated; and a correlated covariance (one common factor among four
// means), which sends the exact methods through the one-factor fit.
const std::vector<double> kUncorrelated = {0.50, 0, 0.30, 0, 0, 0.80, 0, 0, 0, 0.40};
const std::vector<double> kCorrelated = {0.50, 0.10, 0.40, 0.12, 0.08, 0.60, 0.05, 0.09, 0.11, 0.45};
const std::vector<double> kEstimates = {4.0, 2.9, 1.2, 0.4};

const std::vector<SweepCase>& cases() {
  static const std::vector<SweepCase> table = {
      {"pairs_exact", zu::kTypeAllPairs, zu::kMethodExact, 'B', kEstimates, kUncorrelated},
      {"pairs_exact_correlated", zu::kTypeAllPairs, zu::kMethodExact, 'B', kEstimates, kCorrelated},
      {"pairs_bonferroni", zu::kTypeAllPairs, zu::kMethodBonferroni, 'B', kEstimates, kUncorrelated},
      {"control_exact", zu::kTypeControl, zu::kMethodExact, 'B', kEstimates, kUncorrelated},
      {"control_exact_correlated", zu::kTypeControl, zu::kMethodExact, 'B', kEstimates, kCorrelated},
      {"control_exact_per_comparison_df", zu::kTypeControl, zu::kMethodExact, 'B', kEstimates, kCorrelated, true},
      {"control_upper_exact", zu::kTypeControlUpper, zu::kMethodExact, 'U', kEstimates, kUncorrelated},
      {"control_upper_sidak", zu::kTypeControlUpper, zu::kMethodSidak, 'U', kEstimates, kCorrelated},
      {"anom_exact", zu::kTypeMeanDeviation, zu::kMethodExact, 'B', kEstimates, kUncorrelated},
      {"anom_exact_correlated", zu::kTypeMeanDeviation, zu::kMethodExact, 'B', kEstimates, kCorrelated},
      {"anom_scheffe", zu::kTypeMeanDeviation, zu::kMethodScheffe, 'B', kEstimates, kCorrelated},
      {"single_sidak", zu::kTypeSingleMean, zu::kMethodSidak, 'B', kEstimates, kUncorrelated},
      {"single_scheffe", zu::kTypeSingleMean, zu::kMethodScheffe, 'B', kEstimates, kCorrelated},
  };
  return table;
}

struct RequestData {
  std::vector<double> estimates, covariance, comparisonDf;
  std::vector<ZuResultRecord> results;
  ZuComparisonRequest request{};

  explicit RequestData(const SweepCase& c) : estimates(c.estimates), covariance(c.covariance) {
    const auto k = static_cast<std::int32_t>(estimates.size());
    std::int32_t count = k;
    if (c.type == zu::kTypeAllPairs) count = k * (k - 1) / 2;
    if (c.type == zu::kTypeControl || c.type == zu::kTypeControlUpper) count = k - 1;
    results.resize(static_cast<std::size_t>(count));
    if (c.comparisonDf) {
      for (std::int32_t i = 0; i < count; ++i) comparisonDf.push_back(12.0 + 3.0 * i);
    }
    request.k = k;
    request.comparisonType = c.type;
    request.method = c.method;
    request.sidedness = c.sidedness;
    request.df = 20;
    request.alpha = 0.05;
    request.scale = 1;
    request.control = 0;
    request.estimates = estimates.data();
    request.covariance = covariance.data();
    request.comparisonDf = comparisonDf.empty() ? nullptr : comparisonDf.data();
    request.results = results.data();
  }
};

enum class Operation { kCompute, kComputeAtLevel, kLetters, kSimulate };
constexpr Operation kOperations[] = {Operation::kCompute, Operation::kComputeAtLevel, Operation::kLetters,
                                     Operation::kSimulate};

const char* nameOf(Operation op) {
  switch (op) {
    case Operation::kCompute: return "Compute";
    case Operation::kComputeAtLevel: return "ComputeAtLevel";
    case Operation::kLetters: return "BuildLetterDisplay";
    case Operation::kSimulate: return "Simulate";
  }
  return "?";
}

std::uint32_t run(zuhost::Instance& instance, Operation op) {
  switch (op) {
    case Operation::kCompute: return instance.compute();
    case Operation::kComputeAtLevel: return instance.computeAtLevel();
    case Operation::kLetters: return instance.buildLetterDisplay();
    case Operation::kSimulate: return instance.simulate();
  }
  return 0;
}

std::vector<std::uint64_t> bitsOf(const std::vector<double>& values) {
  std::vector<std::uint64_t> bits;
  for (double v : values) bits.push_back(std::bit_cast<std::uint64_t>(v));
  return bits;
}

// Everything a caller can read after an operation, bit for bit.
struct Snapshot {
  std::uint32_t status = 0;
  std::vector<std::uint64_t> records;  // the 72-byte records, as words
  std::vector<std::uint64_t> critical, perComparisonCritical, adjusted;
  std::vector<std::string> letters;
  std::vector<std::string> journal;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

const zu::ComparisonState* stateOf(zuhost::Instance& instance) {
  return static_cast<const zu::ComparisonState*>(instance.state().value_or(nullptr));
}

Snapshot snapshot(zuhost::Instance& instance, std::uint32_t status) {
  Snapshot s;
  s.status = status;
  const zu::ComparisonState* state = stateOf(instance);
  const ZuResultRecord* records = state->request.results;
  for (std::int32_t c = 0; records != nullptr && c < state->comparisonCount; ++c) {
    const auto* words = reinterpret_cast<const std::uint64_t*>(records + c);
    s.records.insert(s.records.end(), words, words + sizeof(ZuResultRecord) / 8);
  }
  s.critical = bitsOf({instance.criticalValue().value_or(0.0)});
  s.perComparisonCritical = bitsOf(instance.comparisonCriticalValues());
  s.adjusted = bitsOf(instance.adjustedP());
  if (state->letterDisplay != nullptr) {
    const auto* display = static_cast<const zu::LetterDisplayRecord*>(state->letterDisplay);
    if (display->columnCount > 0) {
      for (std::int32_t line = 0; line < 2 * state->request.k - 1; ++line) {
        s.letters.emplace_back(display->text + static_cast<std::size_t>(line) * zu::kLetterColumns, zu::kLetterColumns);
      }
    }
  }
  for (const zuhost::JournalLine& line : instance.journalLines()) {
    s.journal.push_back(std::to_string(line.severity) + ":" + std::to_string(line.code) + ":" + line.text);
  }
  return s;
}

bool reportsOutOfMemory(const Snapshot& s, Operation op) {
  // Compute keeps its documented 0x827fe80f after the out-of-memory message.
  const std::uint32_t expected = op == Operation::kCompute ? st::kFailed : st::kOutOfMemory;
  return s.status == expected &&
         std::any_of(s.journal.begin(), s.journal.end(), [](const std::string& l) {
           return l.rfind("4:" + std::to_string(st::kOutOfMemory) + ":", 0) == 0;
         });
}

// Nothing the failed operation computed is readable: after Compute every record is empty (and a
// later ComputeAtLevel refuses); after ComputeAtLevel no critical value, adjusted p-value or
// confidence limit is left.
void expectNothingPresented(zuhost::Instance& instance, Operation op, const std::string& where) {
  const zu::ComparisonState* state = stateOf(instance);
  const ZuResultRecord* records = state->request.results;
  if (op == Operation::kCompute) {
    EXPECT_EQ(state->computed, 0) << where;
    for (std::int32_t c = 0; c < state->comparisonCount; ++c) {
      EXPECT_TRUE(zu::isMissing(records[c].estimate) && zu::isMissing(records[c].t)) << where << " record " << c;
    }
    EXPECT_EQ(instance.computeAtLevel(), st::kFailed) << where;
  } else if (op == Operation::kComputeAtLevel) {
    EXPECT_TRUE(zu::isMissing(instance.criticalValue().value_or(0.0))) << where;
    for (double v : instance.comparisonCriticalValues()) EXPECT_TRUE(zu::isMissing(v)) << where;
    for (double v : instance.adjustedP()) EXPECT_TRUE(zu::isMissing(v)) << where;
    for (std::int32_t c = 0; c < state->comparisonCount; ++c) {
      EXPECT_TRUE(zu::isMissing(records[c].adjustedP) && zu::isMissing(records[c].lower) &&
                  zu::isMissing(records[c].upper))
          << where << " record " << c;
    }
  } else if (op == Operation::kLetters) {
    EXPECT_EQ(state->letterDisplay, nullptr) << where;
  }
}

class AllocationFailureSweep : public HostTest, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(AllocationFailureSweep, EveryAllocationReportedOrWithoutEffect) {
  const SweepCase& c = GetParam();
  zuhost::Module module(ZU_BINARY_DIR);
  ASSERT_TRUE(module.ok()) << module.error();
  const zuhost::HostCensus loaded = zuhost::census();

  // The run without a fault: what every operation leaves, and how many allocations it makes.
  std::vector<Snapshot> clean;
  std::vector<std::int64_t> allocations;
  {
    RequestData data(c);
    auto instance = module.create(data.request);
    ASSERT_NE(instance, nullptr);
    for (Operation op : kOperations) {
      const std::uint64_t before = zuhost::allocationCount();
      const std::uint32_t status = run(*instance, op);
      allocations.push_back(static_cast<std::int64_t>(zuhost::allocationCount() - before));
      clean.push_back(snapshot(*instance, status));
    }
    ASSERT_EQ(clean[0].status, st::kOk) << c.name;
    ASSERT_EQ(clean[1].status, st::kOk) << c.name;
  }
  ASSERT_EQ(zuhost::census(), loaded);
  ASSERT_GT(allocations[0] + allocations[1], 0) << c.name;

  std::int64_t reported = 0;
  for (std::size_t faulted = 0; faulted < std::size(kOperations); ++faulted) {
    // One past the count: a fault that is never reached must change nothing either.
    for (std::int64_t n = 1; n <= allocations[faulted] + 1; ++n) {
      const std::string where = std::string(c.name) + ", " + nameOf(kOperations[faulted]) + ", allocation " +
                                std::to_string(n) + " of " + std::to_string(allocations[faulted]);
      RequestData data(c);
      auto instance = module.create(data.request);
      ASSERT_NE(instance, nullptr) << where;
      for (std::size_t i = 0; i < std::size(kOperations); ++i) {
        if (i == faulted) zuhost::failAllocation(n);
        const std::uint32_t status = run(*instance, kOperations[i]);
        zuhost::clearAllocationFaults();
        const Snapshot now = snapshot(*instance, status);
        if (i == faulted && now != clean[i]) {
          std::string journal;
          for (const std::string& line : now.journal) journal += "\n  " + line;
          EXPECT_TRUE(reportsOutOfMemory(now, kOperations[i])) << where << ": status " << std::hex << status << journal;
          expectNothingPresented(*instance, kOperations[i], where);
          ++reported;
          break;
        }
        ASSERT_EQ(now, clean[i]) << where << ", then " << nameOf(kOperations[i]);
      }
      instance.reset();
      EXPECT_EQ(zuhost::census(), loaded) << where;
    }
  }
  // The sweep reached allocations whose failure the operations had to report.
  EXPECT_GT(reported, 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Requests, AllocationFailureSweep, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.name); });

}  // namespace
