// Benchmarks of the studentized range (quantile and probability, k = 3, 10, 50, 100 at nu = 10 and
// infinite nu) and of the analysis-of-means critical value (equal weights, same k and nu), each
// call on a fresh record as the method code makes it. The probability is taken at the 95 % point.
//
// Measured in one session with bench/peers/range_quantile.R (CPU time per call; RelWithDebInfo,
// 2-core x86-64 VM shared with other builds, load 2.7 to 3.9 during the run, so both sides ran
// slower than on a quiet machine; ours medians of 3 repetitions; R 4.2.2 loops of 300 calls;
// R time / ours in brackets):
//   quantile     k=3 nu=10   865 us (R 3207, x3.71)   k=3 inf   13.4 us (R 28.8, x2.15)
//                k=10 nu=10  674 us (R 2290, x3.40)   k=10 inf  17.4 us (R 25.0, x1.44)
//                k=50 nu=10  737 us (R 1550, x2.10)   k=50 inf  11.8 us (R 28.5, x2.42)
//                k=100 nu=10 705 us                    k=100 inf 12.5 us
//   probability  k=3 nu=10   172 us (R 443, x2.58)    k=3 inf   1.70 us (R 4.83, x2.84)
//                k=10 nu=10  234 us (R 360, x1.54)    k=10 inf  2.53 us (R 4.50, x1.78)
//                k=50 nu=10  191 us (R 203, x1.06)    k=50 inf  2.07 us (R 4.33, x2.09)
//                k=100 nu=10 185 us                    k=100 inf 2.19 us
//   Instruction counts (callgrind, one call, the node table already filled): probability at the
//   95 % point k=10 nu=10 2.06 M; quantile 0.95 k=10 nu=90 12.97 M.
//   analysis of means, critical value (an earlier session, load about 1): k=3 nu=10 236 ms, inf
//   1.83 ms; k=10 nu=10 11.0 ms, inf 0.46 ms; k=50 nu=10 15.5 ms, inf 0.46 ms.
// This VM has slow phases in which the same binary takes up to 1.45 times as long (the k = 50,
// nu = 10 quantile 935 us), still below qtukey. Before the nodes in the 1e-10 floor skipped their
// erfc (see dist/studentized_range.cpp) the k = 50, nu = 10 quantile took 1644 us (R 1092).
// SciPy 1.10.1's studentized_range.ppf, timed in an earlier session on the same machine (installed
// for that measurement only): 88.9, 87.8 and 168.8 ms at nu = 10 for k = 3, 10, 50 (x121, x154,
// x263 against our figures of that session), 2.4 to 2.5 ms at infinite nu; its cdf 6.0 to
// 12.1 ms at nu = 10.
//   qtukey's error at these six points against the quantile refined to |P - 0.95| <= 1e-10:
//   -8e-10, 2e-9, -4e-9, 2.5e-7, 8.6e-7 (k=50 nu=10), 1.6e-7; ptukey's there at most 3.7e-8.
// R's qtukey stops at 1e-4 and its ptukey is a fixed Gauss-Legendre rule (errors up to 1e-6 at
// infinite nu for k >= 20 and 7e-5 at nu = 5, k = 100, see tests/maxdist/range_test.cpp); the
// integrals here run to 1e-10 with step halving, SciPy's to full precision.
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
  for (int k : {3, 10, 50, 100}) {
    for (int nu : {10, 0}) b->Args({k, nu});
  }
  b->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_StudentizedRangeQuantile)->Apply(arguments);
BENCHMARK(BM_StudentizedRangeProbability)->Apply(arguments);
BENCHMARK(BM_AnalysisOfMeansCriticalValue)->Apply(arguments);
