// One whole single-step computation through the host facade, as a host runs it: create, Compute,
// ComputeAtLevel (exact all-pairs method: the studentized range, Tukey-Kramer standard errors) and
// destroy, for k = 10, 50 and 200 means with unequal group sizes (a one-way layout, error df
// N - k). Reading the records is not timed.
// computeBalanced: the same on the balanced one-way data set of bench/peers/range_side_by_side.R
// (k groups of n, y_ij = 10 + 0.25 ((7 i) mod 11) + (((37 j + 11 i) mod 19) - 9)/6), whose group
// means and error mean square are formed here as the anova command forms them (not timed): the
// counterpart of R's TukeyHSD on the fitted model. Process CPU time: every thread of the
// process counts (a BLAS thread pool included).
// computeBalanced before and after the range integrals were evaluated a level and a batch at a
// time (dist/range_line_integral.cpp), interleaved in one session, best of 2: k = 10 (df 90)
// 13.4 -> 3.43 ms, k = 20 (df 80) 41.3 -> 10.6 ms. Beside TukeyHSD in one run of
// bench/peers/range_side_by_side.py: 3.58 against 5.82 ms (x1.63), 11.1 against 17.6 ms (x1.59).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "host/module.h"
#include "zuvarta/records.h"

namespace {

struct OneWay {
  std::vector<double> estimates, covariance;
  std::vector<ZuResultRecord> results;
  ZuComparisonRequest request{};

  explicit OneWay(int k) {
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
    request.method = 0;
    request.sidedness = 'B';
    request.df = total - k;
    request.alpha = 0.05;
    request.scale = 1.0;
    request.setLimit = -1;
    request.timeLimit = 60;
    request.progressInterval = 10;
    request.accuracy = 0.005;
    request.missProbability = 0.01;
    request.estimates = estimates.data();
    request.covariance = covariance.data();
    request.results = results.data();
  }
};

// One whole request per iteration: create, Compute, ComputeAtLevel, destroy. False (the state
// told why) when a step fails.
bool timeWholeRequests(benchmark::State& state, zuhost::Module& module, const ZuComparisonRequest& request) {
  for (auto _ : state) {
    auto instance = module.create(request);
    if (!instance || instance->compute() != 0 || instance->computeAtLevel() != 0) {
      state.SkipWithError("the computation failed");
      return false;
    }
    instance->destroy();
  }
  return true;
}

void computeAllPairs(benchmark::State& state) {
  static zuhost::Module module;
  if (!module.ok()) {
    state.SkipWithError("the module does not load");
    return;
  }
  OneWay data(static_cast<int>(state.range(0)));
  if (!timeWholeRequests(state, module, data.request)) return;
  state.SetLabel("comparisons " + std::to_string(data.results.size()));
}
BENCHMARK(computeAllPairs)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

// The balanced side-by-side data set: k groups of n observations (see the head of this file).
OneWay balanced(int k, int n) {
  OneWay data(k);
  std::vector<double> sums(k, 0.0);
  std::vector<std::vector<double>> values(k);
  for (int i = 0; i < k; ++i) {
    for (int j = 0; j < n; ++j) {
      const double y = 10.0 + 0.25 * ((7 * i) % 11) + (((37 * j + 11 * i) % 19) - 9) / 6.0;
      values[i].push_back(y);
      sums[i] += y;
    }
  }
  double squares = 0.0;
  for (int i = 0; i < k; ++i) {
    const double mean = sums[i] / n;
    data.estimates[i] = mean;
    for (double y : values[i]) squares += (y - mean) * (y - mean);
  }
  const double df = static_cast<double>(k) * n - k;
  const double mse = squares / df;
  std::size_t at = 0;
  for (int i = 0; i < k; ++i) {
    for (int j = 0; j <= i; ++j) data.covariance[at++] = i == j ? mse / n : 0.0;
  }
  data.request.df = df;
  return data;
}

void computeBalanced(benchmark::State& state) {
  static zuhost::Module module;
  if (!module.ok()) {
    state.SkipWithError("the module does not load");
    return;
  }
  OneWay data = balanced(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  data.request.estimates = data.estimates.data();
  data.request.covariance = data.covariance.data();
  if (!timeWholeRequests(state, module, data.request)) return;
  state.SetLabel("df " + std::to_string(static_cast<int>(data.request.df)));
}
BENCHMARK(computeBalanced)->Args({10, 10})->Args({20, 5})->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace
