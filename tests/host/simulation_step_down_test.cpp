// Step-down adjusted p-values by simulation, through the module, the step-down engine, the
// executor and the worker: for independent comparisons they are the exact step-down values of
// the maximum of independent normals (the Sidak step-down method gives them in closed form); for
// all pairs they keep the order of the steps and lie between the unadjusted, the single-step
// simulated and the Bonferroni step-down values.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "frame/state.h"
#include "host/executor.h"
#include "host/module.h"
#include "host_test_support.h"
#include "stepdown/step_down_record.h"
#include "zuvarta/common.h"

namespace {

namespace st = zu::status;
using hosttest::HostTest;

constexpr double kSamples = 200000;
constexpr double kStandardErrors = 6.0;

struct Outcome {
  std::vector<double> adjusted;
  std::vector<std::int32_t> comparisonOfStep;
  bool sumsFilled = false;
};

class SimulationStepDown : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_TRUE(module_.ok()) << module_.error();
  }

  // Compute, ComputeAtLevel and, for the simulation method, Simulate; the adjusted p-values.
  Outcome run(std::int32_t type, std::int32_t method, std::int32_t stepDown, const std::vector<double>& estimates,
          const std::vector<double>& covariance, double df) {
    Outcome out;
    std::vector<double> e = estimates;
    std::vector<double> v = covariance;
    const auto k = static_cast<std::int32_t>(e.size());
    std::vector<ZuResultRecord> results(type == zu::kTypeAllPairs ? static_cast<std::size_t>(k * (k - 1) / 2)
                                                                  : static_cast<std::size_t>(k));
    ZuComparisonRequest r{};
    r.k = k;
    r.comparisonType = type;
    r.method = method;
    r.sidedness = 'B';
    r.df = df;
    r.alpha = 0.05;
    r.scale = 1;
    r.estimates = e.data();
    r.covariance = v.data();
    r.results = results.data();
    r.stepDown = stepDown;
    r.setLimit = -1;
    r.timeLimit = 60;
    r.sampleSize = kSamples;
    r.missProbability = 0.01;
    r.seed = 77;
    auto instance = module_.create(r);
    EXPECT_NE(instance, nullptr);
    if (instance == nullptr) return out;
    EXPECT_EQ(instance->compute(), st::kOk);
    EXPECT_EQ(instance->computeAtLevel(), st::kOk);
    if (method == zu::kMethodSimulation) {
      EXPECT_EQ(instance->simulate(), st::kOk);
    }
    out.adjusted = instance->adjustedP();
    const auto* state = static_cast<const zu::ComparisonState*>(instance->state().value_or(nullptr));
    if (const auto* record = static_cast<const zu::StepDownRecord*>(state->stepDownRecord); record != nullptr) {
      out.comparisonOfStep.assign(record->comparisonOfStep, record->comparisonOfStep + state->comparisonCount);
      out.sumsFilled = record->simulationSums[0] != nullptr && record->combinedEstimate != nullptr;
    }
    return out;
  }

  zuhost::Module module_{ZU_BINARY_DIR};
};

double binomialError(double p) { return std::sqrt(p * (1.0 - p) / kSamples); }

TEST_F(SimulationStepDown, IndependentComparisonsGiveTheExactStepDownValues) {
  // Six means by themselves, independent, infinite degrees of freedom: the maximum over a set of
  // g comparisons has P(max >= x) = 1 - (1 - p(x))^g, the Sidak step-down value.
  const std::vector<double> estimates = {0.2, 0.9, 1.5, 2.4, 2.6, -0.3};
  std::vector<double> covariance(21, 0.0);
  for (std::size_t i = 0; i < 6; ++i) covariance[zu::packedIndex(i, i)] = 0.5;
  const double infinite = std::numeric_limits<double>::quiet_NaN();
  const Outcome exact = run(zu::kTypeSingleMean, zu::kMethodSidak, 1, estimates, covariance, infinite);
  zuhost::setExecutorThreads(1);
  const Outcome one = run(zu::kTypeSingleMean, zu::kMethodSimulation, 1, estimates, covariance, infinite);
  zuhost::setExecutorThreads(4);
  const Outcome four = run(zu::kTypeSingleMean, zu::kMethodSimulation, 1, estimates, covariance, infinite);
  ASSERT_EQ(exact.adjusted.size(), 6u);
  ASSERT_EQ(one.adjusted.size(), 6u);
  EXPECT_TRUE(one.sumsFilled);
  EXPECT_EQ(four.adjusted, one.adjusted);  // the same bits whatever the threads
  for (std::size_t c = 0; c < 6; ++c) {
    EXPECT_NEAR(one.adjusted[c], exact.adjusted[c], kStandardErrors * binomialError(exact.adjusted[c]) + 1e-12) << c;
  }
}

TEST_F(SimulationStepDown, AllPairsKeepTheStepOrderAndTheirBounds) {
  const std::vector<double> estimates = {0.0, 0.9, 1.5, 2.4, 2.6};
  const std::vector<double> covariance = {0.10, 0.02, 0.12, 0.01, 0.03, 0.09, 0.02, 0.01, 0.02, 0.11,
                                          0.00, 0.02, 0.01, 0.03, 0.10};
  const double df = 30;
  const Outcome stepDown = run(zu::kTypeAllPairs, zu::kMethodSimulation, 1, estimates, covariance, df);
  const Outcome singleStep = run(zu::kTypeAllPairs, zu::kMethodSimulation, 0, estimates, covariance, df);
  const Outcome bonferroni = run(zu::kTypeAllPairs, zu::kMethodBonferroni, 1, estimates, covariance, df);
  const Outcome unadjusted = run(zu::kTypeAllPairs, zu::kMethodUnadjusted, 0, estimates, covariance, df);
  const std::size_t m = 10;
  ASSERT_EQ(stepDown.adjusted.size(), m);
  ASSERT_EQ(stepDown.comparisonOfStep.size(), m);
  EXPECT_TRUE(stepDown.sumsFilled);
  for (std::size_t c = 0; c < m; ++c) {
    const double p = stepDown.adjusted[c];
    const double tolerance = kStandardErrors * binomialError(p) + 1e-12;
    EXPECT_GE(p, unadjusted.adjusted[c] - tolerance) << c;
    EXPECT_LE(p, singleStep.adjusted[c] + tolerance) << c;
    EXPECT_LE(p, bonferroni.adjusted[c] + tolerance) << c;
  }
  for (std::size_t s = 1; s < m; ++s) {
    EXPECT_GE(stepDown.adjusted[static_cast<std::size_t>(stepDown.comparisonOfStep[s])],
              stepDown.adjusted[static_cast<std::size_t>(stepDown.comparisonOfStep[s - 1])])
        << "step " << s;
  }
}

}  // namespace
