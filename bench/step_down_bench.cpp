// Logically constrained exact step-down over all pairwise comparisons, through the host facade as
// a host runs it: create, Compute (ordering, the hypothesis sets by the bipartition construction,
// the group-range probability of every set), ComputeAtLevel (the step-down adjusted p-values and
// the single-step limits) and destroy.
//
// Data (shared with bench/peers/step_down_multcomp.R and bench/peers/step_down_side_by_side.py):
// a balanced one-way layout of k groups of n = 5 observations with error variance 1, so the means
// are independent with variance 1/5; mean i (from 0) is 10 + 0.9 i + 0.3 (i mod 2). Arguments:
// k = 5, 6, 8, 10, and the error degrees of freedom, 20 or 0 for infinite (the missing value).
// The label gives the number of sets; a run whose set search hit the time limit fails.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/module.h"
#include "zuvarta/common.h"
#include "zuvarta/records.h"
#include "zuvarta/zuvarta.h"

namespace {

struct BalancedOneWay {
  std::vector<double> estimates, covariance;
  std::vector<ZuResultRecord> results;
  ZuComparisonRequest request{};

  BalancedOneWay(int k, double df) {
    for (int i = 0; i < k; ++i) {
      estimates.push_back(10.0 + 0.9 * i + 0.3 * (i % 2));
      for (int j = 0; j < i; ++j) covariance.push_back(0.0);
      covariance.push_back(1.0 / 5.0);
    }
    results.resize(static_cast<std::size_t>(k) * (k - 1) / 2);
    request.k = k;
    request.comparisonType = -1;
    request.method = 0;
    request.sidedness = 'B';
    request.df = df > 0 ? df : zu::missingValue();
    request.alpha = 0.05;
    request.scale = 1.0;
    request.stepDown = 2;
    request.setLimit = -1;
    request.timeLimit = 600;
    request.progressInterval = 10;
    request.accuracy = 0.005;
    request.missProbability = 0.01;
    request.estimates = estimates.data();
    request.covariance = covariance.data();
    request.results = results.data();
  }
};

// The positions and the status word of the step-down record (attribute 18).
struct RecordFacts {
  std::int32_t positions = -1, status = -1;
};
RecordFacts readRecord(const void* address) {
  RecordFacts facts;
  if (address == nullptr) return facts;
  const auto& record = *static_cast<const zuvarta_step_down_record*>(address);
  facts.positions = record.positionCount;
  facts.status = record.status;
  return facts;
}

void stepDownConstrained(benchmark::State& state) {
  static zuhost::Module module;
  if (!module.ok()) {
    state.SkipWithError("the module does not load");
    return;
  }
  BalancedOneWay data(static_cast<int>(state.range(0)), static_cast<double>(state.range(1)));
  RecordFacts facts;
  for (auto _ : state) {
    auto instance = module.create(data.request);
    if (!instance || instance->compute() != 0 || instance->computeAtLevel() != 0) {
      state.SkipWithError("the computation failed");
      return;
    }
    facts = readRecord(instance->stepDownRecord().value_or(nullptr));
    instance->destroy();
  }
  if (facts.status != ZUVARTA_STEP_DOWN_OK) {
    state.SkipWithError(("the step-down record's status is " + std::to_string(facts.status)).c_str());
    return;
  }
  state.SetLabel("sets " + std::to_string(facts.positions));
}
BENCHMARK(stepDownConstrained)
    ->ArgsProduct({{5, 6, 8, 10}, {20, 0}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.2);

}  // namespace
