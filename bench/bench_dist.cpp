// Benchmarks of the distribution functions most called by the critical values and adjusted
// p-values: the normal quantile (central rational form, tail rational form, and the Newton branch
// below 1e-16), the Student t distribution function, the F quantile and the incomplete beta, each
// at a few representative arguments (small and large degrees of freedom, centre and far tail).
// One call per iteration, in the module's trapping floating-point environment.
#include <benchmark/benchmark.h>

#include "dist/beta.h"
#include "dist/f_t.h"
#include "dist/normal.h"
#include "zuvarta/fpenv.h"

namespace {

void BM_NormalQuantile(benchmark::State& state, double p) {
  zu::TrapScope traps;
  for (auto _ : state) {
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(zu::normalQuantile(p));
  }
}

void BM_TCumulative(benchmark::State& state, double x, double nu) {
  zu::TrapScope traps;
  for (auto _ : state) {
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(zu::tCumulative(x, nu));
  }
}

void BM_FQuantile(benchmark::State& state, double p, double df1, double df2) {
  zu::TrapScope traps;
  double out = 0.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(zu::fQuantile(p, df1, df2, out));
    benchmark::DoNotOptimize(out);
  }
}

void BM_IncompleteBeta(benchmark::State& state, double x, double a, double b) {
  zu::TrapScope traps;
  double I = 0.0, density = 0.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(zu::incompleteBeta(x, a, b, I, density));
    benchmark::DoNotOptimize(I);
  }
}

}  // namespace

BENCHMARK_CAPTURE(BM_NormalQuantile, central_0_975, 0.975);
BENCHMARK_CAPTURE(BM_NormalQuantile, tail_1e_10, 1e-10);
BENCHMARK_CAPTURE(BM_NormalQuantile, newton_1e_20, 1e-20);

BENCHMARK_CAPTURE(BM_TCumulative, x2_df5, 2.0, 5.0);
BENCHMARK_CAPTURE(BM_TCumulative, x2_df1000, 2.0, 1000.0);
BENCHMARK_CAPTURE(BM_TCumulative, x_minus8_df20, -8.0, 20.0);
BENCHMARK_CAPTURE(BM_TCumulative, x2_infinite_df, 2.0, 1e10);

BENCHMARK_CAPTURE(BM_FQuantile, p0_95_df1_20, 0.95, 1.0, 20.0);
BENCHMARK_CAPTURE(BM_FQuantile, p0_99_df5_30, 0.99, 5.0, 30.0);
BENCHMARK_CAPTURE(BM_FQuantile, p0_95_df10_1e6, 0.95, 10.0, 1e6);

BENCHMARK_CAPTURE(BM_IncompleteBeta, x0_3_a2_b3, 0.3, 2.0, 3.0);
BENCHMARK_CAPTURE(BM_IncompleteBeta, x0_9_a10_b0_5, 0.9, 10.0, 0.5);
BENCHMARK_CAPTURE(BM_IncompleteBeta, x0_49_a1000_b1000, 0.49, 1000.0, 1000.0);
BENCHMARK_CAPTURE(BM_IncompleteBeta, x0_5_a1e5_b1e5, 0.5, 1e5, 1e5);
