// Benchmarks of the studentized range (quantile and probability, k = 3, 10, 50 at nu = 10 and
// infinite nu) and of the analysis-of-means critical value (equal weights, same k and nu), each
// call on a fresh record as the method code makes it. The probability is taken at the 95 % point.
// Ratios to R's qtukey/ptukey and SciPy's studentized_range: see the report of this benchmark's
// commit (measured once with Rscript and python3-scipy, which the build does not use).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dist/mean_deviation_max.h"
#include "dist/one_factor_max.h"
#include "dist/studentized_range.h"
#include "zuvarta/common.h"
#include "zuvarta/fpenv.h"

namespace {

// range(1): degrees of freedom, 0 meaning infinite.
double nuOf(const benchmark::State& state) {
  return state.range(1) == 0 ? zu::missingValue() : static_cast<double>(state.range(1));
}

std::string label(const benchmark::State& state) {
  return "k=" + std::to_string(state.range(0)) + " nu=" + (state.range(1) == 0 ? std::string("inf") : std::to_string(state.range(1)));
}

double rangeCall(int k, double nu, double x, std::int32_t flag) {
  std::vector<double> workspace(k);
  zu::StudentizedRangeRecord r{};
  r.requestFlags = flag;
  r.k = k;
  r.nu = nu;
  r.workspace = workspace.data();
  if (flag == zu::kRequestProbability) r.criticalValue = x; else r.probability = x;
  if (zu::studentizedRangeDistribution(&r) != 0) return -1.0;
  return flag == zu::kRequestProbability ? r.probability : r.criticalValue;
}

void BM_StudentizedRangeQuantile(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  const double nu = nuOf(state);
  zu::TrapScope traps;
  for (auto _ : state) benchmark::DoNotOptimize(rangeCall(k, nu, 0.95, zu::kRequestCriticalValue));
  state.SetLabel(label(state));
}

void BM_StudentizedRangeProbability(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  const double nu = nuOf(state);
  zu::TrapScope traps;
  const double c = rangeCall(k, nu, 0.95, zu::kRequestCriticalValue);
  for (auto _ : state) benchmark::DoNotOptimize(rangeCall(k, nu, c, zu::kRequestProbability));
  state.SetLabel(label(state));
}

void BM_AnalysisOfMeansCriticalValue(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  const double nu = nuOf(state);
  zu::TrapScope traps;
  for (auto _ : state) {
    zu::MeanDeviationMaxRecord r{};
    r.requestFlags = zu::kRequestCriticalValue;
    r.structure = zu::kMeanDeviationEqualWeights;
    r.k = k;
    r.nu = nu;
    r.probability = 0.95;
    benchmark::DoNotOptimize(zu::meanDeviationMaxDistribution(&r));
    benchmark::DoNotOptimize(r.criticalValue);
  }
  state.SetLabel(label(state));
}

void arguments(benchmark::internal::Benchmark* b) {
  for (int k : {3, 10, 50}) {
    for (int nu : {10, 0}) b->Args({k, nu});
  }
  b->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_StudentizedRangeQuantile)->Apply(arguments);
BENCHMARK(BM_StudentizedRangeProbability)->Apply(arguments);
BENCHMARK(BM_AnalysisOfMeansCriticalValue)->Apply(arguments);
