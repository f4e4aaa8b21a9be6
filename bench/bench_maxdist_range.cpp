// Benchmarks of the studentized range (quantile and probability, k = 3, 10, 50, 100 at nu = 10 and
// infinite nu) and of the analysis-of-means critical value (equal weights, same k and nu), each
// call on a fresh record as the method code makes it. The probability is taken at the 95 % point.
//
// Measured with bench/peers/range_side_by_side.py (CPU time per call, medians of 5 rounds, R 4.2.2's
// ptukey and qtukey in the same run; RelWithDebInfo, 2-core x86-64 VM with AVX-512, load about 1;
// R time / ours in brackets), after the integrals were evaluated a halving level at a time and a
// batch of eight at once (dist/range_line_integral.cpp):
//   quantile     k=3 nu=10   307 us (R 2228, x7.27)   k=3 inf   4.43 us (R 23.4, x5.27)
//                k=10 nu=10  186 us (R 1585, x8.51)   k=10 inf  5.46 us (R 20.4, x3.74)
//                k=50 nu=10  190 us (R 1071, x5.63)   k=50 inf  3.80 us (R 21.4, x5.62)
//                k=100 nu=10 186 us (R 893, x4.80)    k=100 inf 4.09 us (R 21.1, x5.15)
//   probability  k=3 nu=10   62.3 us (R 315, x5.06)   k=3 inf   0.60 us (R 3.49, x5.83)
//                k=10 nu=10  65.9 us (R 257, x3.90)   k=10 inf  0.77 us (R 3.27, x4.25)
//                k=50 nu=10  49.5 us (R 140, x2.83)   k=50 inf  0.67 us (R 3.06, x4.58)
//                k=100 nu=10 48.9 us (R 120, x2.44)   k=100 inf 0.67 us (R 3.06, x4.54)
//   This benchmark before and after that change, interleaved in one session (best of 2 rounds,
//   us): probability nu=10 k=3 171 -> 59.9, k=10 230 -> 60.5, k=50 194 -> 47.7, k=100 130 -> 46.9;
//   infinite nu 1.5 to 2.5 -> 0.60 to 0.78; quantile nu=10 698 to 849 -> 183 to 300, infinite nu
//   12.4 to 16.9 -> 3.7 to 5.3 (x2.4 to x4.1 on every row). The same session's earlier figures
//   (before that change; load 2.7 to 3.9): quantile k=10 nu=10 674 us (R 2290), probability k=10
//   nu=10 234 us (R 360), k=50 nu=10 191 us (R 203).
//   Instruction counts (callgrind, AVX2 path, one probability at c = 4.5, k=10, nu=90): 2.57 M
//   before, 1.12 M after.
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
