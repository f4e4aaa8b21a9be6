// EnumerateSets under linear dependence (hand-worked answers) and the list helpers: containment,
// plain sets, flattening.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "frame/host_access.h"
#include "host/host_table.h"
#include "set_fixture.h"
#include "stepdown/hypothesis_sets.h"
#include "zuvarta/common.h"

namespace {

using settest::Members;
using settest::SetRun;
using StepSets = std::vector<std::pair<std::int32_t, Members>>;

// Five hypotheses in three columns, in step order: h0 = e1 + e2, h1 = e1, h2 = e2, h3 = e3,
// h4 = e2 + e3. By hand:
//   h0 rejected: sets with h1 may not span e1 + e2: {h1, h3} and {h1, h4} ({h1, h2} spans it,
//     {h1, h3, h4} spans everything);
//   h0, h1 rejected: {h2, h3, h4} spans e2, e3 only (h4 = h2 + h3 is implied, so it belongs);
//   h0, h1, h2 rejected: {h3, h4} would span e2, so h3 alone; then h4 alone.
const std::vector<double> kRows = {1, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1};
const std::vector<StepSets> kExpected = {
    {{1, {1, 3}}, {1, {1, 4}}},
    {{2, {2, 3, 4}}},
    {{3, {3}}},
    {{4, {4}}},
};

std::vector<StepSets> enumerateAll(SetRun& run, std::uint32_t* trap) {
  std::vector<StepSets> out;
  for (std::int32_t i = 0; i + 1 < run.m(); ++i) {
    StepSets sets;
    std::uint32_t trapped = 0;
    EXPECT_EQ(run.enumerate(i, &sets, &trapped), 1u) << "i=" << i;
    *trap |= trapped;
    out.push_back(sets);
  }
  return out;
}

TEST(LinearDependenceSets, HandWorkedFamily) {
  SetRun run(5, zu::kTypeSingleMean);
  run.contrast(kRows, 3);
  std::uint32_t trap = 0;
  EXPECT_EQ(enumerateAll(run, &trap), kExpected);
  EXPECT_EQ(trap, 0u);
  EXPECT_EQ(run.record().status, zu::kStepDownOk);
  // Past the last step there is nothing to serve.
  StepSets none;
  EXPECT_EQ(run.enumerate(4, &none, nullptr), 1u);
  EXPECT_TRUE(none.empty());
}

// Dependence does not depend on the units of each contrast: rows scaled by very different factors
// (small enough that their Gram matrix lies below the absolute tolerance floor) give the same sets.
TEST(LinearDependenceSets, RowScaleDoesNotMatter) {
  const double factors[] = {3e-9, 7e5, 1e-3, 2.5e-8, 1.0};
  std::vector<double> rows = kRows;
  for (std::size_t r = 0; r < 5; ++r) {
    for (std::size_t j = 0; j < 3; ++j) rows[r * 3 + j] *= factors[r];
  }
  SetRun run(5, zu::kTypeSingleMean);
  run.contrast(rows, 3);
  std::uint32_t trap = 0;
  EXPECT_EQ(enumerateAll(run, &trap), kExpected);
  EXPECT_EQ(trap, 0u);
}

TEST(LinearDependenceSets, DegenerateRows) {
  const double nan = zu::missingValue();
  struct Case {
    const char* name;
    std::vector<double> rows;  // three rows of three columns
    std::vector<StepSets> expected;
  };
  const std::vector<Case> cases = {
      // h1 = 2 h0: h1 true would make the rejected h0 true. Step 1 still gets a set holding it.
      {"implies a rejected one", {1, 0, 0, 2, 0, 0, 0, 1, 0}, {{{1, {1}}}, {{2, {2}}}}},
      // A zero contrast states nothing a set could come to imply: it restricts nothing.
      {"zero contrast rejected", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {{{1, {1, 2}}}, {{2, {2}}}}},
      // A row that cannot be read joins no set; its own step is tested alone. No trap.
      {"missing entry", {1, 0, 0, 0, nan, 0, 0, 1, 0}, {{{1, {1}}}, {{2, {2}}}}},
      {"infinite entry", {1, 0, 0, 0, 1, 0, HUGE_VAL, 1, 0}, {{{1, {1}}}, {{2, {2}}}}},
  };
  for (const Case& c : cases) {
    SetRun run(3, zu::kTypeSingleMean);
    run.contrast(c.rows, 3);
    std::uint32_t trap = 0;
    EXPECT_EQ(enumerateAll(run, &trap), c.expected) << c.name;
    EXPECT_EQ(trap, 0u) << c.name;
  }
}

TEST(LinearDependenceSets, NegativeTimeLimitStopsAtOnceAndNoContrastIsRefused) {
  SetRun run(5, zu::kTypeSingleMean);
  run.contrast(kRows, 3);
  run.limits(-1, 0, -1);
  StepSets sets;
  EXPECT_EQ(run.enumerate(0, &sets, nullptr), 1u);
  EXPECT_TRUE(sets.empty());
  EXPECT_EQ(run.record().status, zu::kStepDownTimeLimit);

  SetRun bare(5, zu::kTypeSingleMean);
  EXPECT_EQ(bare.enumerate(0, &sets, nullptr), zu::status::kFailed);
  EXPECT_TRUE(sets.empty());
}

// ---- list helpers -----------------------------------------------------------------------------

struct NodeStore {
  std::vector<std::vector<std::int32_t>> members;
  std::vector<zu::SetNode> nodes;
  // Builds a linked list of sets (membership vectors of length m).
  zu::SetNode* list(std::int32_t m, const std::vector<Members>& sets) {
    members.assign(sets.size(), std::vector<std::int32_t>(static_cast<std::size_t>(m), 0));
    nodes.assign(sets.size(), zu::SetNode{});
    for (std::size_t l = 0; l < sets.size(); ++l) {
      for (std::int32_t t : sets[l]) members[l][static_cast<std::size_t>(t)] = 1;
      nodes[l].step = sets[l].empty() ? 0 : sets[l].front();
      nodes[l].length = m;
      nodes[l].members = members[l].data();
      nodes[l].count = static_cast<std::int32_t>(sets[l].size());
      nodes[l].next = l + 1 < sets.size() ? &nodes[l + 1] : nullptr;
    }
    return nodes.empty() ? nullptr : nodes.data();
  }
};

TEST(SetList, ContainedNeedsEveryMemberInOneSetOfAtLeastItsSize) {
  NodeStore store;
  zu::SetNode* list = store.list(6, {{1, 2}, {3, 4, 5}, {1, 3, 5}});
  struct Case {
    Members probe;
    int expected;
  };
  for (const Case& c : {Case{{1, 2}, 1}, Case{{3, 5}, 1}, Case{{1, 5}, 1}, Case{{1, 2, 3}, 0}, Case{{2, 4}, 0},
                        Case{{0}, 0}, Case{{}, 1}}) {
    NodeStore probe;
    zu::SetNode* node = probe.list(6, {c.probe});
    EXPECT_EQ(zu::SetContained(node, list), c.expected) << ::testing::PrintToString(c.probe);
  }
  NodeStore probe;
  EXPECT_EQ(zu::SetContained(probe.list(6, {{1}}), nullptr), 0);
}

TEST(SetList, PlainSetsAppendAndFlatten) {
  SetRun run(4, zu::kTypeAllPairs);  // m = 6
  ZuPoolOptions options{};
  options.kind = kZuPoolUnnamed;
  ZuPool* pool = zuhost::hostTable()->PoolCreate(&options, nullptr, nullptr);
  NodeStore store;
  zu::SetNode* head = store.list(6, {{0, 1, 2, 3, 4, 5}});
  zu::SetNode* tail = head;
  EXPECT_EQ(zu::AppendPlainSets(pool, 6, 3, &head, &tail), 0u);
  EXPECT_EQ(zu::AppendPlainSets(pool, 6, 6, &head, &tail), 0u);  // nothing from the end on

  std::int32_t n = 0;
  std::int32_t* steps = nullptr;
  std::int32_t* rows = nullptr;
  ASSERT_EQ(zu::FlattenSets(&run.state(), head, &n, &steps, &rows), 0u);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(std::vector<std::int32_t>(steps, steps + n), (std::vector<std::int32_t>{0, 3, 4, 5}));
  EXPECT_EQ(std::vector<std::int32_t>(rows, rows + 24),
            (std::vector<std::int32_t>{1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(tail->next, nullptr);
  EXPECT_EQ(tail->count, 1);

  // A node whose membership is not m long cannot be laid out: refused, nothing handed back.
  NodeStore other;
  zu::SetNode* wrong = other.list(5, {{0}});
  steps = rows = nullptr;
  EXPECT_EQ(zu::FlattenSets(&run.state(), wrong, &n, &steps, &rows), zu::status::kFailed);
  EXPECT_EQ(steps, nullptr);
  pool->PoolDestroy(pool);
}

}  // namespace
