// The positions of logically constrained step-down testing of all pairs: both constructions
// against a brute force over the set partitions of the means, the small and degenerate cases, the
// time limit and the memory budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "host/host_table.h"
#include "host/pool.h"
#include "set_fixture.h"
#include "zuvarta/common.h"

namespace {

using settest::Layout;
using settest::Members;
using settest::SetRun;

constexpr std::uint32_t kOutOfMemory = zu::status::kOutOfMemory;

// Positions are grouped by step in increasing step order and every set contains its step.
void expectWellFormed(const Layout& layout, std::int32_t m, const std::string& where) {
  ASSERT_EQ(layout.n, static_cast<std::int32_t>(layout.members.size())) << where;
  for (std::int32_t l = 0; l < layout.n; ++l) {
    const std::int32_t s = layout.stepOfPosition[static_cast<std::size_t>(l)];
    ASSERT_TRUE(s >= 0 && s < m) << where << " position " << l;
    if (l > 0) {
      EXPECT_LE(layout.stepOfPosition[static_cast<std::size_t>(l) - 1], s) << where << " position " << l;
    }
    const Members& members = layout.members[static_cast<std::size_t>(l)];
    EXPECT_TRUE(std::binary_search(members.begin(), members.end(), s)) << where << " position " << l;
    EXPECT_GE(members.front(), s) << where << " position " << l << " holds a rejected hypothesis";
  }
}

Members plainSet(std::int32_t s, std::int32_t m) {
  Members members;
  for (std::int32_t t = s; t < m; ++t) members.push_back(t);
  return members;
}

struct Construction {
  const char* name;
  std::int32_t setLimit;  // -1: bipartitions; a value >= m: depth first without a size limit
};
constexpr Construction kConstructions[] = {{"bipartition", -1}, {"depth-first", 1000}};

TEST(PairSets, BothConstructionsMatchBruteForceOverPartitions) {
  for (std::int32_t k = 3; k <= 9; ++k) {
    const std::int32_t m = k * (k - 1) / 2;
    std::vector<std::vector<std::int32_t>> orders;
    orders.push_back(settest::permutation(m, 0));  // n - 1 swaps with seed 0: a fixed shuffle
    std::vector<std::int32_t> identity(static_cast<std::size_t>(m));
    for (std::int32_t t = 0; t < m; ++t) identity[static_cast<std::size_t>(t)] = t;
    orders.push_back(identity);
    orders.push_back(std::vector<std::int32_t>(identity.rbegin(), identity.rend()));
    orders.push_back(settest::permutation(m, 12345));
    orders.push_back(settest::permutation(m, 987654321));
    for (std::size_t o = 0; o < orders.size(); ++o) {
      const auto expected = settest::bruteForceSets(k, orders[o]);
      for (const Construction& c : kConstructions) {
        const std::string where = std::string(c.name) + " k=" + std::to_string(k) + " order " + std::to_string(o);
        SetRun run(k, zu::kTypeAllPairs, orders[o]);
        run.limits(c.setLimit, 0, 60);
        const Layout layout = run.buildPairSets();
        ASSERT_EQ(layout.trap, 0u) << where;
        ASSERT_EQ(layout.result, 0u) << where;
        EXPECT_EQ(layout.recordStatus, zu::kStepDownOk) << where;
        expectWellFormed(layout, m, where);
        std::size_t positions = 0;
        for (std::int32_t s = 0; s < m; ++s) {
          const auto found = layout.setsOfStep(s);
          EXPECT_EQ(found, expected[static_cast<std::size_t>(s)]) << where << " step " << s;
          positions += expected[static_cast<std::size_t>(s)].size();
        }
        // No set is stored twice.
        EXPECT_EQ(static_cast<std::size_t>(layout.n), positions) << where;
      }
    }
  }
}

TEST(PairSets, SmallFamilies) {
  for (const Construction& c : kConstructions) {
    // Three means: once the pair of step 0 is rejected, adding the third pair to step 1's would
    // force the rejected pair equal, so step 1 is tested alone, and so is step 2.
    SetRun three(3, zu::kTypeAllPairs, {2, 0, 1});
    three.limits(c.setLimit, 0, 60);
    const Layout layout = three.buildPairSets();
    ASSERT_EQ(layout.result, 0u) << c.name;
    EXPECT_EQ(layout.stepOfPosition, (std::vector<std::int32_t>{0, 1, 2})) << c.name;
    EXPECT_EQ(layout.members, (std::vector<Members>{{0, 1, 2}, {1}, {2}})) << c.name;

    // Two means: one set of one hypothesis, also with a time limit that stops at once.
    for (std::int32_t timeLimit : {60, -1}) {
      SetRun two(2, zu::kTypeAllPairs);
      two.limits(c.setLimit, 0, timeLimit);
      const Layout single = two.buildPairSets();
      EXPECT_EQ(single.result, 0u) << c.name;
      EXPECT_EQ(single.recordStatus, zu::kStepDownOk) << c.name;
      EXPECT_EQ(single.n, 1) << c.name;
      EXPECT_EQ(single.stepOfPosition, (std::vector<std::int32_t>{0})) << c.name;
      EXPECT_EQ(single.members, (std::vector<Members>{{0}})) << c.name;
    }
  }
}

// A time limit of 0 stops at the first clock reading that shows elapsed time, and a negative one
// stops at once (with or without a clock): every step from 1 on gets the plain step-down set.
// Without a clock nothing elapses, so a limit of 0 never stops the search.
TEST(PairSets, TimeLimitZeroOrNegativeGivesPlainSets) {
  const std::int32_t k = 6;
  const std::int32_t m = k * (k - 1) / 2;
  for (const Construction& c : kConstructions) {
    struct Case {
      std::int32_t timeLimit;
      double clockStep;  // < 0: no clock
      bool stops;
    };
    for (const Case& tc : {Case{0, 0.5, true}, Case{0, 0.0, true}, Case{-1, -1.0, true}, Case{-5, 0.5, true},
                           Case{0, -1.0, false}}) {
      const std::string where = std::string(c.name) + " limit " + std::to_string(tc.timeLimit) + " clock " +
                                std::to_string(tc.clockStep);
      SetRun run(k, zu::kTypeAllPairs, settest::permutation(m, 7));
      run.limits(c.setLimit, 0, tc.timeLimit);
      if (tc.clockStep >= 0) run.useClock(tc.clockStep);
      if (tc.clockStep == 0.0) run.record().startTime -= 1.0;  // the wall clock: a second has passed
      const Layout layout = run.buildPairSets();
      ASSERT_EQ(layout.trap, 0u) << where;
      if (!tc.stops) {
        EXPECT_EQ(layout.result, 0u) << where;
        EXPECT_EQ(layout.recordStatus, zu::kStepDownOk) << where;
        const auto expected = settest::bruteForceSets(k, settest::permutation(m, 7));
        for (std::int32_t s = 0; s < m; ++s) {
          EXPECT_EQ(layout.setsOfStep(s), expected[static_cast<std::size_t>(s)]) << where << " step " << s;
        }
        continue;
      }
      EXPECT_EQ(layout.result, 1u) << where;
      EXPECT_EQ(layout.recordStatus, zu::kStepDownTimeLimit) << where;
      ASSERT_EQ(layout.n, m) << where;
      for (std::int32_t s = 0; s < m; ++s) {
        EXPECT_EQ(layout.stepOfPosition[static_cast<std::size_t>(s)], s) << where;
        EXPECT_EQ(layout.members[static_cast<std::size_t>(s)], plainSet(s, m)) << where << " step " << s;
      }
    }
  }
}

// A limit reached part-way: the steps searched to the end keep their exact sets, the interrupted
// step and every later one hold the plain set alone (the interrupted step's partial sets are
// dropped). A stepping clock makes the stop deterministic; several limits stop at different steps.
TEST(PairSets, TimeLimitPartWayKeepsFinishedStepsAndPlainSetsAfter) {
  const std::int32_t k = 7;
  const std::int32_t m = k * (k - 1) / 2;
  const auto order = settest::permutation(m, 99);
  const auto expected = settest::bruteForceSets(k, order);
  for (const Construction& c : kConstructions) {
    std::int32_t midRun = 0;
    for (std::int32_t timeLimit = 0; timeLimit <= 40; ++timeLimit) {
      const std::string where = std::string(c.name) + " limit " + std::to_string(timeLimit);
      SetRun run(k, zu::kTypeAllPairs, order);
      run.limits(c.setLimit, 0, timeLimit);
      run.useClock(1.0);
      const Layout layout = run.buildPairSets();
      ASSERT_EQ(layout.trap, 0u) << where;
      expectWellFormed(layout, m, where);
      // The first step whose sets are not the exact ones.
      std::int32_t stopped = m;
      for (std::int32_t s = 0; s < m && stopped == m; ++s) {
        if (layout.setsOfStep(s) != expected[static_cast<std::size_t>(s)]) stopped = s;
      }
      if (stopped == m) {
        // Finished, or stopped at a step whose only set is the plain one anyway.
        EXPECT_TRUE((layout.result == 0u && layout.recordStatus == zu::kStepDownOk) ||
                    (layout.result == 1u && layout.recordStatus == zu::kStepDownTimeLimit))
            << where;
        continue;
      }
      EXPECT_EQ(layout.result, 1u) << where;
      EXPECT_EQ(layout.recordStatus, zu::kStepDownTimeLimit) << where;
      EXPECT_GE(stopped, 1) << where;
      for (std::int32_t s = stopped; s < m; ++s) {
        EXPECT_EQ(layout.setsOfStep(s), std::set<Members>{plainSet(s, m)}) << where << " step " << s;
      }
      if (stopped > 1) ++midRun;
    }
    EXPECT_GT(midRun, 0) << c.name << ": no limit stopped the search part-way";
  }
}

// Very many means: the bipartition construction's first list alone would hold 2^(k-2) sets, more
// than its memory budget, so it takes the time-limit outcome at once; the depth-first search stops
// at its time limit. Either way: plain sets, status 2, and a bounded number of allocations.
TEST(PairSets, HugeFamiliesEndWithTheTimeLimitOutcome) {
  struct Case {
    std::int32_t k;
    std::int32_t setLimit;
    std::int32_t timeLimit;
    double clockStep;  // < 0: the wall clock
  };
  // k = 20: the first list fits (2^18 sets) but the nodes serving step 1 (2^17 of 190 members)
  // would outgrow the budget.
  for (const Case& tc : {Case{40, -1, 1, -1.0}, Case{60, -1, 60, -1.0}, Case{60, 1000000, 200, 1.0},
                         Case{20, -1, 60, -1.0}}) {
    const std::string where = "k=" + std::to_string(tc.k) + " setLimit " + std::to_string(tc.setLimit);
    const std::int32_t m = tc.k * (tc.k - 1) / 2;
    SetRun run(tc.k, zu::kTypeAllPairs, settest::permutation(m, 5));
    run.limits(tc.setLimit, 0, tc.timeLimit);
    run.useClock(tc.clockStep > 0 ? tc.clockStep : 0.0);
    const zuhost::HostCensus before = zuhost::census();
    const std::uint64_t allocations = zuhost::allocationCount();
    const Layout layout = run.buildPairSets();
    const std::uint64_t made = zuhost::allocationCount() - allocations;
    ASSERT_EQ(layout.trap, 0u) << where;
    EXPECT_EQ(layout.result, 1u) << where;
    EXPECT_EQ(layout.recordStatus, zu::kStepDownTimeLimit) << where;
    // Each stops within step 1 (it has about 2^(k-3) sets): step 0 holds every hypothesis and
    // every later step its plain set alone, nothing of the interrupted step is kept.
    ASSERT_EQ(layout.n, m) << where;
    for (std::int32_t s = 0; s < m; ++s) {
      ASSERT_EQ(layout.stepOfPosition[static_cast<std::size_t>(s)], s) << where;
      ASSERT_EQ(layout.members[static_cast<std::size_t>(s)], plainSet(s, m)) << where << " step " << s;
    }
    // The allocations stay within what the memory budget allows (never one per pattern: 2^38 at
    // k = 40).
    EXPECT_LT(made, 150000u) << where;
    EXPECT_EQ(zuhost::census(), before) << where << ": a pool or block left behind";
  }
}

// The layout has at least one set of m flags per step: at k = 200 (19900 pairs) that is 1.6 GB,
// more than a layout may take, and out of memory is reported without asking the host for it.
TEST(PairSets, LayoutTooLargeIsOutOfMemoryAtOnce) {
  for (const Construction& c : kConstructions) {
    SetRun run(200, zu::kTypeAllPairs);
    run.limits(c.setLimit, 0, 60);
    const std::uint64_t allocations = zuhost::allocationCount();
    const Layout layout = run.buildPairSets();
    EXPECT_EQ(zuhost::allocationCount(), allocations) << c.name;
    EXPECT_EQ(layout.result, kOutOfMemory) << c.name;
    EXPECT_EQ(layout.recordStatus, zu::kStepDownOutOfMemory) << c.name;
    EXPECT_EQ(layout.n, -1) << c.name;
  }
}

// With a size limit the search depth is bounded. setOption 0 completes a size-stopped set with
// the remaining compatible candidates, so every maximal set of a step lies in one of its stored
// sets (conservative); otherwise the stored sets are true sets of at most setLimit + 1 members.
TEST(PairSets, SizeLimitBoundsDepthAndCompletionStaysConservative) {
  const std::int32_t k = 6;
  const std::int32_t m = k * (k - 1) / 2;
  const auto order = settest::permutation(m, 3);
  const auto expected = settest::bruteForceSets(k, order);
  auto holds = [](const Members& big, const Members& small) {
    return std::includes(big.begin(), big.end(), small.begin(), small.end());
  };
  for (std::int32_t setLimit : {0, 1, 2, 3}) {
    for (std::int32_t setOption : {0, 1}) {
      const std::string where = "setLimit " + std::to_string(setLimit) + " setOption " + std::to_string(setOption);
      SetRun run(k, zu::kTypeAllPairs, order);
      run.limits(setLimit, setOption, 60);
      const Layout layout = run.buildPairSets();
      ASSERT_EQ(layout.result, 0u) << where;
      expectWellFormed(layout, m, where);
      for (std::int32_t s = 1; s < m; ++s) {
        const auto stored = layout.setsOfStep(s);
        ASSERT_FALSE(stored.empty()) << where << " step " << s;
        const auto& exact = expected[static_cast<std::size_t>(s)];
        if (setOption == 0) {
          for (const Members& maximal : exact) {
            EXPECT_TRUE(std::any_of(stored.begin(), stored.end(), [&](const Members& x) { return holds(x, maximal); }))
                << where << " step " << s;
          }
        } else {
          for (const Members& x : stored) {
            EXPECT_LE(static_cast<std::int32_t>(x.size()), setLimit + 1) << where << " step " << s;
            EXPECT_TRUE(std::any_of(exact.begin(), exact.end(), [&](const Members& maximal) { return holds(maximal, x); }))
                << where << " step " << s;
          }
        }
      }
    }
  }
}

TEST(PairSets, RefusesWhatItCannotLayOut) {
  SetRun wrongType(4, zu::kTypeControl);
  EXPECT_EQ(wrongType.buildPairSets().result, zu::status::kFailed);
  // A step order that repeats a comparison is not a step order of the pairs.
  for (const Construction& c : kConstructions) {
    SetRun repeated(4, zu::kTypeAllPairs, {0, 1, 2, 3, 4, 4});
    repeated.limits(c.setLimit, 0, 60);
    const Layout layout = repeated.buildPairSets();
    EXPECT_EQ(layout.trap, 0u) << c.name;
    EXPECT_NE(layout.result, 0u) << c.name;
    EXPECT_EQ(layout.n, -1) << c.name << ": outputs handed back";
  }
}

}  // namespace
