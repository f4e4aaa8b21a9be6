// Every allocation and every pool creation of the enumeration, failed in turn: the call either
// reports out of memory (0x827fe80a, record status 0x7d8017f6, no outputs) or ends exactly as the
// run without the fault did; in both cases every temporary pool is gone and no block is left.
#include <gtest/gtest.h>

#include <string>

#include "host/host_table.h"
#include "host/pool.h"
#include "set_fixture.h"
#include "zuvarta/common.h"

namespace {

using settest::Layout;
using settest::SetRun;

struct Outcome {
  std::uint32_t result = 0;
  std::int32_t recordStatus = 0;
  std::int32_t n = -1;
  std::vector<std::int32_t> steps;
  std::vector<settest::Members> members;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

const std::vector<double> kRows = {1, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1};

struct Case {
  const char* name;
  std::int32_t type;
  std::int32_t setLimit;
};
const Case kCases[] = {
    {"pairs bipartition", zu::kTypeAllPairs, -1},
    {"pairs depth first", zu::kTypeAllPairs, 1000},
    {"pairs depth first, size limit", zu::kTypeAllPairs, 1},
    {"linear dependence", zu::kTypeSingleMean, -1},
};

// One run on a fresh state: BuildPairSets, or EnumerateSets for every step (the sets of all steps
// gathered as one layout, stopping at a failure).
Outcome runCase(SetRun& run, const Case& c) {
  Outcome out;
  if (c.type == zu::kTypeAllPairs) {
    const Layout layout = run.buildPairSets();
    EXPECT_EQ(layout.trap, 0u);
    out.result = layout.result;
    out.recordStatus = layout.recordStatus;
    out.n = layout.n;
    out.steps = layout.stepOfPosition;
    out.members = layout.members;
    return out;
  }
  run.record().status = 0;
  out.n = 0;
  for (std::int32_t i = 0; i + 1 < run.m(); ++i) {
    std::vector<std::pair<std::int32_t, settest::Members>> sets;
    out.result = run.enumerate(i, &sets, nullptr);
    if (out.result != 1u) {
      EXPECT_TRUE(sets.empty()) << "a failed enumeration handed back sets";
      out.n = -1;
      break;
    }
    for (const auto& [step, members] : sets) {
      out.steps.push_back(step);
      out.members.push_back(members);
      ++out.n;
    }
  }
  out.recordStatus = run.record().status;
  return out;
}

std::unique_ptr<SetRun> makeRun(const Case& c) {
  auto run = std::make_unique<SetRun>(5, c.type);
  run->limits(c.setLimit, 0, 60);
  if (c.type != zu::kTypeAllPairs) run->contrast(kRows, 3);
  return run;
}

enum class Fault { kAllocation, kPoolCreation };

TEST(SetAllocationFailure, EveryFailureReportedOrWithoutEffect) {
  zuhost::resetHostHooks();
  for (const Case& c : kCases) {
    Outcome clean;
    std::uint64_t allocations = 0;
    {
      auto run = makeRun(c);
      const std::uint64_t before = zuhost::allocationCount();
      clean = runCase(*run, c);
      allocations = zuhost::allocationCount() - before;
    }
    ASSERT_EQ(clean.result, c.type == zu::kTypeAllPairs ? 0u : 1u) << c.name;
    ASSERT_GT(clean.n, 0) << c.name;
    // Pools: one of BuildPairSets' own and one per EnumerateSets call (the linear case's caller
    // pools are the fixture's, and only allocations are failed there).
    const std::int64_t pools = c.type == zu::kTypeAllPairs ? 1 + (c.setLimit >= 0 ? 9 : 0) : 0;

    std::int64_t reported = 0;
    for (Fault fault : {Fault::kAllocation, Fault::kPoolCreation}) {
      const std::int64_t last = fault == Fault::kAllocation ? static_cast<std::int64_t>(allocations) + 1 : pools + 1;
      if (fault == Fault::kPoolCreation && pools == 0) continue;
      for (std::int64_t n = 1; n <= last; ++n) {
        const std::string where = std::string(c.name) + (fault == Fault::kAllocation ? ", allocation " : ", pool ") +
                                  std::to_string(n);
        auto run = makeRun(c);
        const zuhost::HostCensus before = zuhost::census();
        if (fault == Fault::kAllocation) {
          zuhost::failAllocation(n);
        } else {
          zuhost::failCreation(zuhost::Creation::kPool, n);
        }
        const Outcome now = runCase(*run, c);
        zuhost::resetHostHooks();
        EXPECT_EQ(zuhost::census(), before) << where << ": a pool or block left behind";
        if (now == clean) continue;
        ++reported;
        EXPECT_EQ(now.result, zu::status::kOutOfMemory) << where;
        EXPECT_EQ(now.recordStatus, zu::kStepDownOutOfMemory) << where;
        EXPECT_EQ(now.n, -1) << where << ": outputs handed back after a failure";
      }
    }
    EXPECT_GT(reported, 0) << c.name;
  }
}

}  // namespace
