// Descending sort with companion, comparison index and pair maps, group merge.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "frame/state.h"
#include "stepdown/ordering.h"
#include "support/trapping.h"
#include "zuvarta/common.h"

namespace {

zu::ComparisonState stateFor(std::int32_t type, std::int32_t k, std::int32_t control = 0) {
  zu::ComparisonState state{};
  state.request.k = k;
  state.request.control = control;
  state.typeInUse = type;
  return state;
}

TEST(Ordering, SortsDescendingWithCompanion) {
  struct Case {
    std::vector<double> values;
    std::vector<std::int32_t> companion;
    std::vector<double> sorted;
    std::vector<std::int32_t> moved;
  };
  const std::vector<Case> cases = {
      {{1, 3, 2}, {0, 1, 2}, {3, 2, 1}, {1, 2, 0}},
      // Already non-increasing, ties included: nothing moves.
      {{5, 5, 2, 2, 1}, {0, 1, 2, 3, 4}, {5, 5, 2, 2, 1}, {0, 1, 2, 3, 4}},
      {{}, {}, {}, {}},
      {{7}, {0}, {7}, {0}},
      {{-1, 4, 0, 9, 2, 8, 3}, {0, 1, 2, 3, 4, 5, 6}, {9, 8, 4, 3, 2, 0, -1}, {3, 5, 1, 6, 4, 2, 0}},
  };
  for (const Case& c : cases) {
    std::vector<double> v = c.values;
    std::vector<std::int32_t> companion = c.companion;
    ASSERT_EQ(zutest::runTrapping([&] { zu::SortDescending(v.data(), static_cast<int>(v.size()), companion.data()); }), 0u);
    EXPECT_EQ(v, c.sorted);
    EXPECT_EQ(companion, c.moved);
  }
}

TEST(Ordering, SortWithDoubleCompanionAndNoCompanion) {
  std::vector<double> v = {2, 5, 1, 4};
  std::vector<double> companion = {20, 50, 10, 40};
  ASSERT_EQ(zutest::runTrapping([&] { zu::SortDescending(v.data(), 4, companion.data()); }), 0u);
  EXPECT_EQ(v, (std::vector<double>{5, 4, 2, 1}));
  EXPECT_EQ(companion, (std::vector<double>{50, 40, 20, 10}));
  std::vector<double> w = {1, 2, 3};
  ASSERT_EQ(zutest::runTrapping([&] { zu::SortDescending(w.data(), 3, static_cast<std::int32_t*>(nullptr)); }), 0u);
  EXPECT_EQ(w, (std::vector<double>{3, 2, 1}));
}

TEST(Ordering, NaNDoesNotTrapAndIsNotMovedByItsOwnComparison) {
  // The missing value compares false with everything: sorting must not raise invalid-operation.
  std::vector<double> v = {zu::missingValue(), 1.0, 3.0, 2.0};
  std::vector<std::int32_t> companion = {0, 1, 2, 3};
  ASSERT_EQ(zutest::runTrapping([&] { zu::SortDescending(v.data(), 4, companion.data()); }), 0u);
  EXPECT_TRUE(zu::isMissing(v[0]));
  EXPECT_EQ(companion[0], 0);
  EXPECT_EQ(v[1], 3.0);
  EXPECT_EQ(v[2], 2.0);
  EXPECT_EQ(v[3], 1.0);
}

TEST(Ordering, PairToIndexAllPairsAndControl) {
  const zu::ComparisonState pairs = stateFor(zu::kTypeAllPairs, 4);
  EXPECT_EQ(zu::PairToIndex(&pairs, 0, 1), 0);
  EXPECT_EQ(zu::PairToIndex(&pairs, 0, 3), 2);
  EXPECT_EQ(zu::PairToIndex(&pairs, 1, 2), 3);
  EXPECT_EQ(zu::PairToIndex(&pairs, 2, 3), 5);
  EXPECT_EQ(zu::PairToIndex(&pairs, 3, 2), 5);
  EXPECT_EQ(zu::PairToIndex(&pairs, 2, 2), -1);
  EXPECT_EQ(zu::PairToIndex(&pairs, 0, 4), -1);

  const zu::ComparisonState control = stateFor(zu::kTypeControl, 4, 1);
  EXPECT_EQ(zu::PairToIndex(&control, 1, 0), 0);
  EXPECT_EQ(zu::PairToIndex(&control, 1, 2), 1);
  EXPECT_EQ(zu::PairToIndex(&control, 3, 1), 2);
  EXPECT_EQ(zu::PairToIndex(&control, 0, 2), -1);

  const zu::ComparisonState deviation = stateFor(zu::kTypeMeanDeviation, 4);
  EXPECT_EQ(zu::PairToIndex(&deviation, 0, 3), 3);
  const zu::ComparisonState single = stateFor(zu::kTypeSingleMean, 4);
  EXPECT_EQ(zu::PairToIndex(&single, 0, 3), -1);
}

TEST(Ordering, IndexToPairInvertsPairToIndex) {
  for (std::int32_t type : {zu::kTypeAllPairs, zu::kTypeControl, zu::kTypeControlUpper}) {
    for (std::int32_t control = 0; control < 5; ++control) {
      const zu::ComparisonState state = stateFor(type, 5, control);
      const std::int32_t count = type == zu::kTypeAllPairs ? 10 : 4;
      for (std::int32_t c = 0; c < count; ++c) {
        std::int32_t a = -9;
        std::int32_t b = -9;
        ASSERT_EQ(zu::IndexToPair(&state, c, &a, &b), 1);
        EXPECT_EQ(zu::PairToIndex(&state, a, b), c) << "type " << type << " control " << control << " index " << c;
        if (type != zu::kTypeAllPairs) { EXPECT_EQ(a, control); }
      }
      std::int32_t a = -9;
      std::int32_t b = -9;
      EXPECT_EQ(zu::IndexToPair(&state, count, &a, &b), -1);
      EXPECT_EQ(zu::IndexToPair(&state, -1, &a, &b), -1);
      EXPECT_EQ(a, -9);
    }
  }
  const zu::ComparisonState deviation = stateFor(zu::kTypeMeanDeviation, 3);
  std::int32_t a = 0;
  std::int32_t b = 0;
  ASSERT_EQ(zu::IndexToPair(&deviation, 2, &a, &b), 1);
  EXPECT_EQ(a, -1);
  EXPECT_EQ(b, 2);
  const zu::ComparisonState pairs = stateFor(zu::kTypeAllPairs, 4);
  ASSERT_EQ(zu::IndexToPair(&pairs, 3, &a, &b), 1);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
}

TEST(Ordering, MergeJoinsBothGroupsUnderTheLargerLabel) {
  const zu::ComparisonState pairs = stateFor(zu::kTypeAllPairs, 4);
  std::vector<std::int32_t> labels = {0, 1, 2, 2};
  zu::MergeGroups(&pairs, nullptr, zu::PairToIndex(&pairs, 0, 2), labels.data());
  EXPECT_EQ(labels, (std::vector<std::int32_t>{2, 1, 2, 2}));
  // With a pair table: comparison 1 joins means 1 and 0.
  const std::vector<std::int32_t> table = {2, 3, 1, 0};
  zu::MergeGroups(&pairs, table.data(), 1, labels.data());
  EXPECT_EQ(labels, (std::vector<std::int32_t>{2, 2, 2, 2}));
}

}  // namespace
