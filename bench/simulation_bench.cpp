// Normal and chi-square variates per second on each instruction-set path this processor runs
// (normalVariates, chiSquareVariates: range(0) the path, 0 plain, 1 AVX2, 2 AVX-512), in panels
// of 256 as the worker draws them.
//
// Samples per second of the simulation of the maximum statistic through the host facade: Simulate
// on an all-pairs instance (one-way layout, unequal group sizes) with k = 10 and k = 50 means, on
// 1 and 2 executor threads, with finite error degrees of freedom (a chi-square divisor per
// sample) and, for k = 10, infinite ones. Items per second = samples drawn per second (wall
// clock). The instance is created and computed once; each iteration is one Simulate of a fixed
// sample size (the stream continues from run to run). The counter cpu_ns_per_sample is the
// process's CPU time (all threads) per sample: on a shared machine it shows the cost of the work
// where the wall clock shows the share of the machine the run got.
//
//   zuvarta_bench --benchmark_filter='simulateAllPairs|Variates'
#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>
#include <limits>
#include <vector>

#include "host/chi_square_variates.h"
#include "host/executor.h"
#include "host/module.h"
#include "host/normal_variates.h"
#include "zuvarta/records.h"

namespace {

struct AllPairs {
  std::vector<double> estimates, covariance;
  std::vector<ZuResultRecord> results;
  ZuComparisonRequest request{};

  AllPairs(int k, bool finiteDf, double samples) {
    double total = 0;
    for (int i = 0; i < k; ++i) {
      const double n = 5 + (i * 7) % 11;  // sizes 5..15
      total += n;
      estimates.push_back(10.0 + 0.37 * ((i * 13) % 17));
      for (int j = 0; j < i; ++j) covariance.push_back(0.0);
      covariance.push_back(4.0 / n);
    }
    results.resize(static_cast<std::size_t>(k) * (k - 1) / 2);
    request.k = k;
    request.comparisonType = -1;
    request.method = -5;
    request.sidedness = 'B';
    request.df = finiteDf ? total - k : std::numeric_limits<double>::quiet_NaN();
    request.alpha = 0.05;
    request.scale = 1.0;
    request.sampleSize = samples;
    request.missProbability = 0.01;
    request.seed = 2024;
    request.estimates = estimates.data();
    request.covariance = covariance.data();
    request.results = results.data();
  }
};

// range(0): k; range(1): threads; range(2): 1 finite degrees of freedom, 0 infinite;
// range(3): samples per Simulate.
void simulateAllPairs(benchmark::State& state) {
  static zuhost::Module module;
  if (!module.ok()) {
    state.SkipWithError("the module does not load");
    return;
  }
  zuhost::setExecutorThreads(static_cast<int>(state.range(1)));
  AllPairs data(static_cast<int>(state.range(0)), state.range(2) != 0, static_cast<double>(state.range(3)));
  auto instance = module.create(data.request);
  if (!instance || instance->compute() != 0) {
    state.SkipWithError("the computation failed");
    return;
  }
  double samples = 0;
  timespec cpuStart{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuStart);
  for (auto _ : state) {
    if (instance->simulate() != 0) {
      state.SkipWithError("the simulation failed");
      return;
    }
    samples += instance->totalSamples().value_or(0);
  }
  timespec cpuEnd{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuEnd);
  const double cpu = static_cast<double>(cpuEnd.tv_sec - cpuStart.tv_sec) +
                     1e-9 * static_cast<double>(cpuEnd.tv_nsec - cpuStart.tv_nsec);
  state.SetItemsProcessed(static_cast<std::int64_t>(samples));
  if (samples > 0) state.counters["cpu_ns_per_sample"] = 1e9 * cpu / samples;
  zuhost::setExecutorThreads(0);
}

BENCHMARK(simulateAllPairs)
    ->ArgNames({"k", "threads", "finiteDf", "samples"})
    ->Args({10, 1, 1, 2000000})
    ->Args({10, 2, 1, 2000000})
    ->Args({10, 1, 0, 2000000})
    ->Args({10, 2, 0, 2000000})
    ->Args({50, 1, 1, 500000})
    ->Args({50, 2, 1, 500000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Panels of 256 variates drawn by draw(path, words, extra, out, 256) from one chunk's streams, on
// the instruction-set path range(0).
template <class Draw>
void timeVariates(benchmark::State& state, Draw draw) {
  const auto path = static_cast<zuhost::VariatePath>(state.range(0));
  if (!zuhost::variatePathRuns(path)) {
    state.SkipWithError("this processor does not run the path");
    return;
  }
  zuhost::CounterStream words(1, 0, 0, zuhost::chooseFillWords());
  zuhost::CounterStream extra(1, 0, 0, zuhost::chooseFillWords(), 1);
  std::vector<double> out(256);
  for (auto _ : state) {
    draw(path, words, extra, out.data(), 256);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 256);
}

// range(0): the path.
void normalVariates(benchmark::State& state) { timeVariates(state, zuhost::normalVariates); }
BENCHMARK(normalVariates)->ArgName("path")->DenseRange(0, 2);

// range(0): the path; range(1): degrees of freedom.
void chiSquareVariates(benchmark::State& state) {
  const zuhost::ChiSquareVariates chiSquare(static_cast<double>(state.range(1)));
  timeVariates(state, [&](zuhost::VariatePath path, zuhost::CounterStream& words, zuhost::CounterStream& extra,
                          double* out, int n) { chiSquare.inverseRoots(path, words, extra, out, n); });
}
BENCHMARK(chiSquareVariates)->ArgNames({"path", "df"})->ArgsProduct({{0, 1, 2}, {90}});

}  // namespace
