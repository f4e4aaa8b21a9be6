// Benchmarks of the hypothesis-set enumeration for all pairwise comparisons: BuildPairSets at
// k = 5, 6, 8, 10 means with the bipartition construction (setLimit -1, the command line's
// default) and the depth-first one without a size limit, on a fixed step order (a shuffle of the
// pairs), the host's wall clock in place (the time limit is tested as in a real run). Each
// iteration lays out every position and frees the outputs. The label gives the number of sets.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "frame/host_access.h"
#include "frame/messages.h"
#include "frame/state.h"
#include "host/host_table.h"
#include "stepdown/hypothesis_sets.h"
#include "zuvarta/common.h"
#include "zuvarta/fpenv.h"

namespace {

void pairSets(benchmark::State& bench, std::int32_t setLimit) {
  const auto k = static_cast<std::int32_t>(bench.range(0));
  const std::int32_t m = k * (k - 1) / 2;
  const ZuHostTable* host = zuhost::hostTable();
  zu::setHostTable(host);

  // A fixed shuffle of the pairs as the step order (64-bit linear congruential Fisher-Yates).
  std::vector<std::int32_t> order(static_cast<std::size_t>(m));
  std::iota(order.begin(), order.end(), 0);
  std::uint64_t x = 20240607;
  for (std::int32_t i = m - 1; i > 0; --i) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    std::swap(order[static_cast<std::size_t>(i)], order[(x >> 33) % static_cast<std::uint64_t>(i + 1)]);
  }

  zu::ComparisonState state{};
  zu::StepDownRecord record{};
  ZuInstanceHandle handle{};
  state.request.k = k;
  state.request.comparisonType = zu::kTypeAllPairs;
  state.request.setLimit = setLimit;
  state.request.timeLimit = 60;
  state.typeInUse = zu::kTypeAllPairs;
  state.comparisonCount = m;
  ZuPoolOptions options{};
  options.kind = kZuPoolNamed;
  state.workPool = host->PoolCreate(&options, nullptr, u"WORKPOOL");
  state.clock = static_cast<ZuExtension*>(host->ExtensionLoad(u"zubelo", 6, nullptr));
  state.stepDownRecord = &record;
  state.handle = &handle;
  handle.state = &state;
  record.comparisonOfStep = order.data();

  std::int32_t n = 0;
  std::uint32_t result = 0;
  {
    zu::TrapScope traps;
    for (auto _ : bench) {
      record.status = 0;
      record.startTime = zu::ElapsedClock(&state);
      std::int32_t* steps = nullptr;
      std::int32_t* rows = nullptr;
      result = zu::BuildPairSets(&handle, &n, &steps, &rows);
      benchmark::DoNotOptimize(rows);
      zu::poolFree(state.workPool, steps);
      zu::poolFree(state.workPool, rows);
    }
  }
  if (result != 0) bench.SkipWithError(("BuildPairSets returned " + std::to_string(result)).c_str());
  bench.SetLabel(std::to_string(n) + " sets");
  if (state.clock != nullptr) state.clock->ExtensionRelease(state.clock);
  state.workPool->PoolDestroy(state.workPool);
}

void BM_PairSetsBipartition(benchmark::State& bench) { pairSets(bench, -1); }
void BM_PairSetsDepthFirst(benchmark::State& bench) { pairSets(bench, 1000); }

}  // namespace

BENCHMARK(BM_PairSetsBipartition)->Arg(5)->Arg(6)->Arg(8)->Arg(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PairSetsDepthFirst)->Arg(5)->Arg(6)->Arg(8)->Arg(10)->Unit(benchmark::kMicrosecond);
