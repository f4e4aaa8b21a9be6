// Letter display: groups of means not significantly different, drawn as letter columns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adjust_fixture.h"
#include "frame/host_access.h"
#include "host/host_table.h"
#include "methods/letter_display.h"
#include "stepdown/ordering.h"
#include "zuvarta/zuvarta.h"

namespace {

// Hosts read the display and the rank through the C header's declarations of the state.
static_assert(ZUVARTA_STATE_RANK_OFFSET == offsetof(zu::ComparisonState, rank));
static_assert(ZUVARTA_STATE_LETTER_DISPLAY_OFFSET == offsetof(zu::ComparisonState, letterDisplay));
static_assert(offsetof(zu::ComparisonState, request) == 0);
static_assert(ZUVARTA_LETTER_COLUMNS == zu::kLetterColumns);
static_assert(sizeof(zuvarta_letter_display) == sizeof(zu::LetterDisplayRecord));
static_assert(offsetof(zuvarta_letter_display, columnCount) == offsetof(zu::LetterDisplayRecord, columnCount));
static_assert(offsetof(zuvarta_letter_display, order) == offsetof(zu::LetterDisplayRecord, order));
static_assert(offsetof(zuvarta_letter_display, columnInUse) == offsetof(zu::LetterDisplayRecord, columnInUse));
static_assert(offsetof(zuvarta_letter_display, groupEnd) == offsetof(zu::LetterDisplayRecord, groupEnd));
static_assert(offsetof(zuvarta_letter_display, text) == offsetof(zu::LetterDisplayRecord, text));

using zutest::AdjustInstance;
using zutest::AdjustRequest;
namespace st = zu::status;

// A line of 24 blanks with the given letters at 1-based columns.
std::string line(std::initializer_list<std::pair<int, char>> letters) {
  std::string s(24, ' ');
  for (auto [column, letter] : letters) s[static_cast<std::size_t>(column - 1)] = letter;
  return s;
}

// An instance whose adjusted p-values are set directly: p(a, b) for each comparison.
class Display {
 public:
  Display(std::int32_t type, std::vector<double> estimates, std::int32_t control = 0)
      : instance_(request(type, estimates, control)) {}

  // Fills adjustedP through fn(a, b) over the comparisons of the type.
  template <class F>
  void setP(F fn) {
    zu::ComparisonState* state = instance_.state();
    const std::int32_t m = state->comparisonCount;
    state->adjustedP = zu::poolAllocArray<double>(state->workPool, static_cast<std::size_t>(m > 0 ? m : 1));
    for (std::int32_t c = 0; c < m; ++c) {
      std::int32_t a = 0;
      std::int32_t b = 0;
      zu::IndexToPair(state, c, &a, &b);
      state->adjustedP[c] = fn(a, b);
    }
  }
  std::uint32_t build() { return instance_.letterDisplay(); }
  zu::LetterDisplayView view() {
    zu::LetterDisplayView v;
    EXPECT_TRUE(zu::ReadLetterDisplay(instance_.state(), &v));
    return v;
  }
  AdjustInstance& instance() { return instance_; }

 private:
  static AdjustRequest request(std::int32_t type, std::vector<double> estimates, std::int32_t control) {
    AdjustRequest r;
    r.k = static_cast<std::int32_t>(estimates.size());
    r.type = type;
    r.control = control;
    r.estimates = std::move(estimates);
    r.covariance = zutest::identityCovariance(r.k);
    return r;
  }
  AdjustInstance instance_;
};

TEST(LetterDisplay, AllSignificantGivesOneGroupPerMeanInColumn16) {
  Display d(-1, {1, 4, 2, 3});
  d.setP([](int, int) { return 0.001; });
  ASSERT_EQ(d.build(), 0u);
  const zu::LetterDisplayView v = d.view();
  EXPECT_EQ(v.order, (std::vector<std::int32_t>{1, 3, 2, 0}));
  EXPECT_EQ(v.columnCount, 1);
  const std::vector<std::string> expected = {line({{16, 'A'}}), line({}), line({{16, 'B'}}), line({}),
                                             line({{16, 'C'}}), line({}), line({{16, 'D'}})};
  EXPECT_EQ(v.lines, expected);
  EXPECT_EQ(v.meanLetters, (std::vector<std::string>{"A", "B", "C", "D"}));
}

TEST(LetterDisplay, NoneSignificantGivesOneLetterOnEveryLine) {
  Display d(-1, {1, 4, 2});
  d.setP([](int, int) { return 0.5; });
  ASSERT_EQ(d.build(), 0u);
  const zu::LetterDisplayView v = d.view();
  EXPECT_EQ(v.columnCount, 1);
  EXPECT_EQ(v.lines, std::vector<std::string>(5, line({{16, 'A'}})));
}

TEST(LetterDisplay, SingleMean) {
  Display d(-6, {3.5});
  d.setP([](int, int) { return 0.5; });
  ASSERT_EQ(d.build(), 0u);
  const zu::LetterDisplayView v = d.view();
  EXPECT_EQ(v.order, (std::vector<std::int32_t>{0}));
  EXPECT_EQ(v.lines, (std::vector<std::string>{line({{16, 'A'}})}));
}

TEST(LetterDisplay, OverlappingGroups) {
  // Means 1 > 3 > 0 > 2 (10, 8, 7, 3). Not significantly different: 1~3 and 3~0; all else differs.
  Display d(-1, {7, 10, 3, 8});
  d.setP([](int a, int b) {
    const bool near = (a == 1 && b == 3) || (a == 0 && b == 3);
    return near ? 0.3 : 0.01;
  });
  ASSERT_EQ(d.build(), 0u);
  const zu::LetterDisplayView v = d.view();
  EXPECT_EQ(v.order, (std::vector<std::int32_t>{1, 3, 0, 2}));
  const std::vector<std::string> expected = {
      line({{16, 'A'}}),           line({{16, 'A'}}), line({{8, 'B'}, {16, 'A'}}), line({{8, 'B'}}),
      line({{8, 'B'}}),            line({}),          line({{16, 'C'}})};
  EXPECT_EQ(v.lines, expected);
  EXPECT_EQ(v.columnCount, 2);
  EXPECT_EQ(v.meanLetters, (std::vector<std::string>{" A", "BA", "B ", " C"}));
}

TEST(LetterDisplay, PairsWithoutComparisonCountAsDifferent) {
  // Versus control 1: the non-control means 0 and 2 have no comparison of their own.
  Display d(-2, {9, 5, 1}, 1);
  d.setP([](int, int) { return 0.5; });
  ASSERT_EQ(d.build(), 0u);
  const zu::LetterDisplayView v = d.view();
  EXPECT_EQ(v.meanLetters, (std::vector<std::string>{" A", "BA", "B "}));
  // Single means: no pair has a comparison, every mean is its own group.
  Display s(-6, {1, 2, 3});
  s.setP([](int, int) { return 0.9; });
  ASSERT_EQ(s.build(), 0u);
  EXPECT_EQ(s.view().meanLetters, (std::vector<std::string>{"A", "B", "C"}));
}

TEST(LetterDisplay, MoreThan24OpenGroups) {
  // 50 means; two means are not significantly different when at most 24 positions apart, so 25
  // groups are open at position 24.
  std::vector<double> estimates(50);
  for (int i = 0; i < 50; ++i) estimates[static_cast<std::size_t>(i)] = 50.0 - i;
  Display d(-1, estimates);
  d.setP([](int a, int b) { return (b - a <= 24) ? 0.5 : 0.001; });
  EXPECT_EQ(d.build(), 1u);
  zu::LetterDisplayView v;
  EXPECT_FALSE(zu::ReadLetterDisplay(d.instance().state(), &v));
  // 24 groups open at once still fit: 27 letters in all, the alphabet wrapping after Z.
  Display fits(-1, estimates);
  fits.setP([](int a, int b) { return (b - a <= 23) ? 0.5 : 0.001; });
  ASSERT_EQ(fits.build(), 0u);
  const zu::LetterDisplayView w = fits.view();
  EXPECT_EQ(w.columnCount, 24);
  EXPECT_NE(w.lines[2 * 26].find('A'), std::string::npos);  // position 26 starts letter 27: A again
}

TEST(LetterDisplay, InputsMustBePresent) {
  {
    Display d(-1, {1, 2, 3});
    EXPECT_EQ(d.build(), st::kAdjustedPMissing);
    EXPECT_TRUE(d.instance().printed(st::kAdjustedPMissing));
  }
  {
    Display d(-1, {1, 2, 3});
    d.setP([](int a, int b) { return a == 0 && b == 2 ? zu::missingValue() : 0.5; });
    EXPECT_EQ(d.build(), st::kAdjustedPMissing);
  }
  {
    Display d(-1, {1, zu::missingValue(), 3});
    d.setP([](int, int) { return 0.5; });
    EXPECT_EQ(d.build(), st::kEstimatesMissing);
    EXPECT_TRUE(d.instance().printed(st::kEstimatesMissing));
  }
}

TEST(LetterDisplay, RebuildReplacesTheRecordAndDestroyReleasesIt) {
  const zuhost::HostCensus before = zuhost::census();
  {
    Display d(-1, {1, 2, 3});
    d.setP([](int, int) { return 0.5; });
    ASSERT_EQ(d.build(), 0u);
    const zuhost::HostCensus once = zuhost::census();
    ASSERT_EQ(d.build(), 0u);
    EXPECT_EQ(zuhost::census().pools, once.pools);
    EXPECT_EQ(d.view().columnCount, 1);
  }
  EXPECT_EQ(zuhost::census(), before);
}

TEST(LetterDisplay, AfterComputeAtLevel) {
  // End to end on the module's own adjusted p-values: 0 and 1 close, 2 far away.
  AdjustRequest r;
  r.estimates = {10.0, 9.8, 2.0};
  r.covariance = zutest::identityCovariance(3, 0.25);
  AdjustInstance instance(r);
  ASSERT_EQ(instance.compute(), st::kOk);
  ASSERT_EQ(instance.computeAtLevel(), st::kOk);
  ASSERT_EQ(instance.letterDisplay(), 0u);
  zu::LetterDisplayView v;
  ASSERT_TRUE(zu::ReadLetterDisplay(instance.state(), &v));
  EXPECT_EQ(v.order, (std::vector<std::int32_t>{0, 1, 2}));
  EXPECT_EQ(v.meanLetters, (std::vector<std::string>{"A", "A", "B"}));
}

TEST(LetterDisplay, CHeaderReadersSeeTheState) {
  AdjustRequest r;
  r.estimates = {10.0, 9.8, 2.0};
  r.covariance = zutest::identityCovariance(3, 0.25);
  AdjustInstance instance(r);
  const void* state = instance.state();
  EXPECT_EQ(zuvarta_state_rank(state), -1);
  EXPECT_EQ(zuvarta_state_letter_display(state), nullptr);
  ASSERT_EQ(instance.compute(), st::kOk);
  ASSERT_EQ(instance.computeAtLevel(), st::kOk);
  ASSERT_EQ(instance.letterDisplay(), 0u);
  EXPECT_EQ(zuvarta_state_rank(state), instance.state()->rank);
  EXPECT_EQ(static_cast<const void*>(zuvarta_state_request(state)->results),
            static_cast<const void*>(instance.state()->request.results));
  const zuvarta_letter_display* display = zuvarta_state_letter_display(state);
  ASSERT_NE(display, nullptr);
  EXPECT_EQ(display, instance.state()->letterDisplay);
  // Two groups, {0, 1} and {2}, drawn in one column ("A", "A", "B").
  EXPECT_EQ(display->columnCount, 1);
  EXPECT_EQ(std::vector<std::int32_t>(display->order, display->order + 3), (std::vector<std::int32_t>{0, 1, 2}));
}

TEST(LetterDisplay, CHeaderReadsTheRank) {
  // Single means under Scheffe: Compute sets the rank of their covariance (here 2 of 3: the third
  // mean's variance is zero).
  AdjustRequest r;
  r.type = -6;
  r.method = -4;
  r.estimates = {1.0, 2.0, 3.0};
  r.covariance = {1.0, 0.0, 1.0, 0.0, 0.0, 0.0};
  AdjustInstance instance(r);
  ASSERT_EQ(zuvarta_state_rank(instance.state()), -1);
  instance.compute();
  EXPECT_EQ(zuvarta_state_rank(instance.state()), instance.state()->rank);
  EXPECT_EQ(zuvarta_state_rank(instance.state()), 2);
}

}  // namespace
