// Step-down through the real module and the host layer: the step-down record read back as
// attribute 18, and every allocation of Compute and ComputeAtLevel failed in turn for step-down
// requests of each layout. A failed operation reports out of memory, the instance computes again
// to the undisturbed values, and destroying it leaves the host's census as it was (no pool, block
// or foreign free left behind).
#include <algorithm>
#include <bit>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "host/module.h"
#include "host/pool.h"
#include "host_test_support.h"
#include "stepdown/step_down_record.h"
#include "zuvarta/common.h"

namespace {

namespace st = zu::status;
using hosttest::HostTest;

// One parameter row. The name labels the test instance and every failure message; the other four
// fields are copied unchanged into the request's comparisonType, method, stepDown and setLimit.
struct StepDownCase {
  const char* name;
  std::int32_t type;
  std::int32_t method;
  std::int32_t stepDown;
  std::int32_t setLimit;
};

// A function-local static, so the table already exists when ValuesIn reads it at instantiation. It
// holds six layouts, and only the Bonferroni row sets a limit other than -1.
const std::vector<StepDownCase>& cases() {
  static const std::vector<StepDownCase> table = {
      {"pairs_exact_bipartitions", zu::kTypeAllPairs, zu::kMethodExact, 2, -1},
      {"pairs_bonferroni_depth_first", zu::kTypeAllPairs, zu::kMethodBonferroni, 2, 10},
      {"pairs_scheffe_plain", zu::kTypeAllPairs, zu::kMethodScheffe, 1, -1},
      {"control_exact_plain", zu::kTypeControl, zu::kMethodExact, 1, -1},
      {"deviations_sidak", zu::kTypeMeanDeviation, zu::kMethodSidak, 2, -1},
      {"single_scheffe_constrained", zu::kTypeSingleMean, zu::kMethodScheffe, 2, -1},
  };
  return table;
}

// Five correlated means (a common factor), so that the versus-control loadings come from the
// factor-analytic fit.
struct RequestData {
  std::vector<double> estimates = {4.0, 2.9, 1.2, 0.4, 3.3};
  // Fifteen values, 5·6/2, one for each entry of a packed 5 by 5 symmetric triangle.
  std::vector<double> covariance = {0.50, 0.10, 0.40, 0.12, 0.08, 0.60, 0.05, 0.09, 0.11, 0.45,
                                    0.07, 0.06, 0.10, 0.08, 0.55};
  std::vector<ZuResultRecord> results;
  ZuComparisonRequest request{};

  // The result count follows the type: all pairs 5·4/2 = 10, versus control 4, otherwise 5. The
  // request points into this object's vectors. Each test therefore declares the data before the
  // instance, so the instance is destroyed first.
  explicit RequestData(const StepDownCase& c) {
    const std::int32_t k = 5;
    std::int32_t count = k;
    if (c.type == zu::kTypeAllPairs) count = k * (k - 1) / 2;
    if (c.type == zu::kTypeControl) count = k - 1;
    results.resize(static_cast<std::size_t>(count));
    request.k = k;
    request.comparisonType = c.type;
    request.method = c.method;
    request.sidedness = 'B';
    request.df = 20;
    request.alpha = 0.05;
    request.scale = 1;
    request.control = 0;
    request.stepDown = c.stepDown;
    request.setLimit = c.setLimit;
    request.timeLimit = 600;
    request.estimates = estimates.data();
    request.covariance = covariance.data();
    request.results = results.data();
  }
};

// Comparing bit patterns demands identical doubles, NaN and signed zero included, not merely close
// ones.
std::vector<std::uint64_t> bitsOf(const std::vector<double>& values) {
  std::vector<std::uint64_t> bits;
  for (double v : values) bits.push_back(std::bit_cast<std::uint64_t>(v));
  return bits;
}

// True when any journal line carries the out-of-memory code at severity 4.
bool reportsOutOfMemory(const std::vector<zuhost::JournalLine>& lines) {
  return std::any_of(lines.begin(), lines.end(),
                     [](const zuhost::JournalLine& l) { return l.code == st::kOutOfMemory && l.severity == 4; });
}

class StepDownThroughHost : public HostTest, public ::testing::WithParamInterface<StepDownCase> {};

TEST_P(StepDownThroughHost, RecordReadableAndEveryAllocationReported) {
  const StepDownCase& c = GetParam();
  zuhost::Module module(ZU_BINARY_DIR);
  ASSERT_TRUE(module.ok()) << module.error();
  // Baseline taken after loading, so only what an instance leaves behind can change it.
  const zuhost::HostCensus loaded = zuhost::census();

  // The undisturbed run: the record through attribute 18, the adjusted p-values, the allocations.
  std::vector<std::uint64_t> clean;
  // Allocation counts for Compute and ComputeAtLevel. They become the bounds of the fault loops
  // below.
  std::int64_t allocations[2] = {0, 0};
  {
    RequestData data(c);
    auto instance = module.create(data.request);
    ASSERT_NE(instance, nullptr);
    std::uint64_t before = zuhost::allocationCount();
    ASSERT_EQ(instance->compute(), st::kOk) << c.name;
    allocations[0] = static_cast<std::int64_t>(zuhost::allocationCount() - before);
    before = zuhost::allocationCount();
    ASSERT_EQ(instance->computeAtLevel(), st::kOk) << c.name;
    allocations[1] = static_cast<std::int64_t>(zuhost::allocationCount() - before);
    const auto pointer = instance->stepDownRecord();
    ASSERT_TRUE(pointer.has_value());
    const auto* record = static_cast<const zu::StepDownRecord*>(*pointer);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->status, zu::kStepDownOk);
    const auto m = static_cast<std::int32_t>(data.results.size());
    EXPECT_GE(record->positionCount, m) << c.name;
    // The first m step entries must name each comparison exactly once, a permutation of 0..m-1.
    std::vector<std::int32_t> order(record->comparisonOfStep, record->comparisonOfStep + m);
    std::sort(order.begin(), order.end());
    std::vector<std::int32_t> every(static_cast<std::size_t>(m));
    std::iota(every.begin(), every.end(), 0);
    EXPECT_EQ(order, every) << c.name;
    clean = bitsOf(instance->adjustedP());
    ASSERT_EQ(clean.size(), static_cast<std::size_t>(m));
    for (double p : instance->adjustedP()) EXPECT_FALSE(zu::isMissing(p)) << c.name;
  }
  // The instance was destroyed at the closing brace, so the census must be back at its loaded
  // state.
  ASSERT_EQ(zuhost::census(), loaded);

  int reported = 0;
  for (int operation = 0; operation < 2; ++operation) {
    // n runs one past the counted allocations. With 7 counted, n = 8 targets an allocation that a
    // repeat of the same count never makes, so that run can take the success branch.
    for (std::int64_t n = 1; n <= allocations[operation] + 1; ++n) {
      const std::string where = std::string(c.name) + (operation == 0 ? ", Compute" : ", ComputeAtLevel") +
                                ", allocation " + std::to_string(n) + " of " + std::to_string(allocations[operation]);
      RequestData data(c);
      auto instance = module.create(data.request);
      ASSERT_NE(instance, nullptr) << where;
      // Compute runs unfaulted first, so the numbering covers only ComputeAtLevel's own
      // allocations.
      if (operation == 1) {
        ASSERT_EQ(instance->compute(), st::kOk) << where;
      }
      // The fault is armed only around the one call. It is cleared before the recovery calls, so
      // those allocate normally.
      zuhost::failAllocation(n);
      const std::uint32_t status = operation == 0 ? instance->compute() : instance->computeAtLevel();
      zuhost::clearAllocationFaults();
      EXPECT_EQ(instance->lastException(), 0u) << where;
      if (status != st::kOk) {
        // The two operations report the same failure differently: Compute returns kFailed,
        // ComputeAtLevel returns kOutOfMemory. Both must journal out of memory.
        EXPECT_EQ(status, operation == 0 ? st::kFailed : st::kOutOfMemory) << where;
        EXPECT_TRUE(reportsOutOfMemory(instance->journalLines())) << where;
        ++reported;
        if (operation == 0) {
          // After a failed Compute, ComputeAtLevel is refused until Compute succeeds again.
          EXPECT_EQ(instance->computeAtLevel(), st::kFailed) << where;
        }
        ASSERT_EQ(instance->compute(), st::kOk) << where;
        ASSERT_EQ(instance->computeAtLevel(), st::kOk) << where;
      } else if (operation == 0) {
        ASSERT_EQ(instance->computeAtLevel(), st::kOk) << where;
      }
      // Whether or not the fault struck, the final adjusted p-values must match the undisturbed
      // run bit for bit.
      EXPECT_EQ(bitsOf(instance->adjustedP()), clean) << where;
      instance.reset();
      EXPECT_EQ(zuhost::census(), loaded) << where;
    }
  }
  // At least one injected fault must actually surface as a failure.
  EXPECT_GT(reported, 0) << c.name;
}

// The case name becomes the test suffix.
INSTANTIATE_TEST_SUITE_P(Requests, StepDownThroughHost, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<StepDownCase>& info) { return std::string(info.param.name); });

}  // namespace
