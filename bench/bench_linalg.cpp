// Benchmarks of the dense linear algebra: the symmetric eigen solver for the largest pair (as the
// factor-analytic approximation calls it) and for all pairs, and the singular value decomposition,
// at orders 10, 50 and 200. Each iteration copies the input (the routines destroy it).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "linalg/svd.h"
#include "linalg/sym_eigen.h"
#include "zuvarta/fpenv.h"

namespace {

std::vector<double> randomValues(std::size_t count, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::vector<double> v(count);
  for (double& x : v) x = static_cast<double>(gen() >> 11) * 0x1.0p-52 - 1.0;
  return v;
}

void symEigen(benchmark::State& state, bool allVectors) {
  const int n = static_cast<int>(state.range(0));
  const int m = allVectors ? n : 1;
  const std::vector<double> A = randomValues(static_cast<std::size_t>(n) * (n + 1) / 2, 11);
  std::vector<double> P(A.size()), w(n), Z(static_cast<std::size_t>(n) * m), work(9 * static_cast<std::size_t>(n));
  zu::TrapScope traps;
  for (auto _ : state) {
    P = A;
    benchmark::DoNotOptimize(zu::SymEigen(n, P.data(), w.data(), m, Z.data(), work.data()));
    benchmark::ClobberMemory();
  }
}

void BM_SymEigenLargestPair(benchmark::State& state) { symEigen(state, false); }
void BM_SymEigenAllPairs(benchmark::State& state) { symEigen(state, true); }

void BM_SingularValueDecomposition(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<double> A = randomValues(static_cast<std::size_t>(n) * n, 12);
  std::vector<double> U(A.size()), V(A.size()), w(n), e(n);
  zu::TrapScope traps;
  for (auto _ : state) {
    U = A;
    benchmark::DoNotOptimize(zu::SingularValueDecomposition(n, n, U.data(), V.data(), w.data(), e.data()));
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_SymEigenLargestPair)->Arg(10)->Arg(50)->Arg(200);
BENCHMARK(BM_SymEigenAllPairs)->Arg(10)->Arg(50)->Arg(200);
BENCHMARK(BM_SingularValueDecomposition)->Arg(10)->Arg(50)->Arg(200);

}  // namespace

// The benchmark executable gathers several files and links no main of its own; this one is weak so
// that a main defined elsewhere in the executable takes precedence.
__attribute__((weak)) int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
