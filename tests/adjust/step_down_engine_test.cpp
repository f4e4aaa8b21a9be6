// The step-down engine inside Compute: the layouts of the positions, the outcomes of the status
// word (missing statistic, out of memory), and the per-position values that have a closed form
// or an exactly equal other method. Reference values from independent sources are in
// step_down_reference_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <set>
#include <vector>

#include "adjust_fixture.h"
#include "dist/f_t.h"
#include "host/journal.h"
#include "host/pool.h"
#include "stepdown/step_down_record.h"

namespace {

using zutest::AdjustInstance;
using zutest::AdjustRequest;
namespace st = zu::status;

const zu::StepDownRecord* recordOf(const AdjustInstance& instance) {
  return static_cast<const zu::StepDownRecord*>(instance.state()->stepDownRecord);
}

// The member steps of position j.
std::set<int> membersOf(const zu::StepDownRecord* record, int m, int j) {
  std::set<int> out;
  for (int s = 0; s < m; ++s) {
    if (record->membership[static_cast<std::size_t>(j) * m + s] != 0) out.insert(s);
  }
  return out;
}

std::set<int> range(int from, int to) {
  std::set<int> out;
  for (int s = from; s < to; ++s) out.insert(s);
  return out;
}

// Unequal spacings, so that no two statistics tie.
const std::vector<double> kEstimates4 = {0.0, 2.9, 1.1, 4.6};

TEST(StepDownEngine, PlainSetsForEveryType) {
  // stepDown 1: position i tests step i over the steps i..m-1, for every comparison type; the
  // step order puts the smallest raw p-value first.
  for (std::int32_t type : {-1, -2, -3, -4, -5, -6}) {
    AdjustRequest r;
    r.k = 4;
    r.type = type;
    r.method = -1;
    r.sidedness = type == -6 ? 'U' : 'B';
    r.stepDown = 1;
    r.estimates = kEstimates4;
    AdjustInstance instance(r);
    ASSERT_TRUE(instance.ok());
    ASSERT_EQ(instance.compute(), st::kOk) << type;
    ASSERT_EQ(instance.trap(), 0u);
    const zu::StepDownRecord* record = recordOf(instance);
    ASSERT_NE(record, nullptr);
    const int m = instance.state()->comparisonCount;
    EXPECT_EQ(record->status, zu::kStepDownOk);
    ASSERT_EQ(record->positionCount, m) << type;
    std::vector<int> order(record->comparisonOfStep, record->comparisonOfStep + m);
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int> every(static_cast<std::size_t>(m));
    std::iota(every.begin(), every.end(), 0);
    EXPECT_EQ(sorted, every) << type;
    for (int j = 0; j < m; ++j) {
      EXPECT_EQ(record->stepOfPosition[j], j) << type;
      EXPECT_EQ(membersOf(record, m, j), range(j, m)) << type << " position " << j;
    }
    // Raw p-values, the Bonferroni value over one member, increase along the steps.
    for (int j = 1; j < m; ++j) {
      const double previous = record->bonferroniValues[j - 1] / (m - j + 1);
      const double current = record->bonferroniValues[j] / (m - j);
      EXPECT_LE(previous, current * (1 + 1e-12)) << type << " step " << j;
    }
  }
}

TEST(StepDownEngine, MeanDeviationSets) {
  // Deviations from the average sum to zero (weighted): after step 0, the steps 1..m-1 cannot all
  // be true, so step 1 is tested over the sets that leave one other step out.
  struct Case {
    std::int32_t k;
    std::vector<std::int32_t> steps;
    std::vector<std::set<int>> sets;
  };
  const std::vector<Case> cases = {
      {2, {0, 1}, {{0, 1}, {1}}},
      {3, {0, 1, 2}, {{0, 1, 2}, {1}, {2}}},
      {4, {0, 1, 1, 2, 3}, {{0, 1, 2, 3}, {1, 2}, {1, 3}, {2, 3}, {3}}},
      {5, {0, 1, 1, 1, 2, 3, 4}, {{0, 1, 2, 3, 4}, {1, 2, 3}, {1, 2, 4}, {1, 3, 4}, {2, 3, 4}, {3, 4}, {4}}},
  };
  for (const Case& c : cases) {
    AdjustRequest r;
    r.k = c.k;
    r.type = -5;
    r.method = -1;
    r.stepDown = 2;
    r.estimates = {0.3, 5.0, -2.2, 1.4, 3.1};
    r.estimates.resize(static_cast<std::size_t>(c.k));
    AdjustInstance instance(r);
    ASSERT_TRUE(instance.ok());
    ASSERT_EQ(instance.compute(), st::kOk);
    const zu::StepDownRecord* record = recordOf(instance);
    ASSERT_EQ(record->positionCount, static_cast<int>(c.steps.size())) << c.k;
    for (std::size_t j = 0; j < c.steps.size(); ++j) {
      EXPECT_EQ(record->stepOfPosition[j], c.steps[j]) << c.k << " position " << j;
      EXPECT_EQ(membersOf(record, c.k, static_cast<int>(j)), c.sets[j]) << c.k << " position " << j;
    }
  }
}

TEST(StepDownEngine, MeanDeviationExactHasNoStepDownValues) {
  // The exact method of mean deviations has no per-position values: the adjusted p-values stay
  // the single-step ones.
  AdjustRequest r;
  r.k = 4;
  r.type = -5;
  r.method = 0;
  r.stepDown = 2;
  r.estimates = kEstimates4;
  AdjustInstance single(r);
  r.stepDown = 0;
  AdjustInstance reference(r);
  ASSERT_EQ(single.compute(), st::kOk);
  ASSERT_EQ(reference.compute(), st::kOk);
  EXPECT_EQ(recordOf(single)->positionP, nullptr);
  ASSERT_EQ(single.computeAtLevel(), st::kOk);
  ASSERT_EQ(reference.computeAtLevel(), st::kOk);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(single.results()[c].adjustedP, reference.results()[c].adjustedP) << c;
}

TEST(StepDownEngine, EqualDistributionsGiveEqualValues) {
  // At infinite degrees of freedom the maximum modulus of g independent variates is the Sidak
  // value 1 - H^g exactly, and so is the exact two-sided versus-control maximum when the
  // control's variance is 0 (its comparisons are then independent: the factor-analytic
  // approximation fails for want of correlation, and the independent maximum takes over). The
  // library clamps maximum probabilities at 1 - 1e-12.
  struct Case {
    std::int32_t type;
    std::int32_t method;
    std::vector<double> covariance;
  };
  const std::vector<Case> cases = {
      {-2, -3, zutest::identityCovariance(5)},
      {-2, 0, {0, 0, 1, 0, 0, 2, 0, 0, 0, 1.5, 0, 0, 0, 0, 0.7}},
  };
  for (const Case& c : cases) {
    AdjustRequest r;
    r.k = 5;
    r.type = c.type;
    r.df = zu::missingValue();
    r.stepDown = 1;
    r.covariance = c.covariance;
    r.estimates = {0.0, 2.2, -0.4, 3.7, 1.3};
    r.method = c.method;
    AdjustInstance subject(r);
    r.method = -2;
    AdjustInstance sidak(r);
    ASSERT_EQ(subject.compute(), st::kOk);
    ASSERT_EQ(sidak.compute(), st::kOk);
    ASSERT_EQ(subject.trap(), 0u);
    const zu::StepDownRecord* a = recordOf(subject);
    const zu::StepDownRecord* b = recordOf(sidak);
    ASSERT_NE(a->positionP, nullptr);
    for (int j = 0; j < 4; ++j) {
      EXPECT_NEAR(a->positionP[j], b->positionP[j], 2e-12) << c.type << " " << c.method << " position " << j;
      EXPECT_FALSE(std::isnan(a->positionP[j]));
    }
  }
}

TEST(StepDownEngine, ScheffeRanksOfAllPairs) {
  // The rank of the comparison rows of a set of pairs is the number of means they touch less the
  // number of groups they tie together; P = F(t^2/r; r, nu).
  AdjustRequest r;
  r.k = 4;
  r.type = -1;
  r.method = -4;
  r.stepDown = 1;
  r.estimates = kEstimates4;
  AdjustInstance instance(r);
  instance.state()->request.stepDownOption = 1;
  ASSERT_EQ(instance.compute(), st::kOk);
  ASSERT_EQ(instance.trap(), 0u);
  const zu::StepDownRecord* record = recordOf(instance);
  ASSERT_NE(record->setRanks, nullptr);
  const std::int32_t pairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  for (int j = 0; j < 6; ++j) {
    std::vector<int> parent = {0, 1, 2, 3};
    std::set<int> touched;
    auto find = [&](int i) {
      while (parent[i] != i) i = parent[i];
      return i;
    };
    for (int s : membersOf(record, 6, j)) {
      const auto* p = pairs[record->comparisonOfStep[s]];
      touched.insert(p[0]);
      touched.insert(p[1]);
      parent[find(p[0])] = find(p[1]);
    }
    std::set<int> groups;
    for (int i : touched) groups.insert(find(i));
    const int rank = static_cast<int>(touched.size() - groups.size());
    EXPECT_EQ(record->setRanks[j], rank) << j;
    const double t = record->positionStatistics[j];
    EXPECT_NEAR(record->positionP[j], 1.0 - zu::fCumulative(t * t / rank, rank, 20.0), 1e-15) << j;
  }
}

TEST(StepDownEngine, ScheffePositionWithoutContrastIsMissing) {
  // Single means with hypothesis rows of their own: the last mean's row is zero, so the position
  // that tests it alone has rank 0 and no value; the earlier positions have one.
  std::vector<double> rows = {1, 0, 0, 1, 0, 0};
  AdjustRequest r;
  r.k = 3;
  r.type = -6;
  r.method = -4;
  r.stepDown = 1;
  r.estimates = {4.0, -3.0, 0.5};
  AdjustInstance instance(r);
  zu::ComparisonState* state = instance.state();
  state->request.hypothesisRows = rows.data();
  state->request.hypothesisColumns = 2;
  state->workingContrast = rows.data();
  state->hypothesisColumnsInUse = 2;
  ASSERT_EQ(instance.compute(), st::kOk);
  ASSERT_EQ(instance.trap(), 0u);
  const zu::StepDownRecord* record = recordOf(instance);
  ASSERT_EQ(record->comparisonOfStep[2], 2);
  EXPECT_NEAR(record->positionP[0], 1.0 - zu::fCumulative(16.0 / 2, 2, 20.0), 1e-15);
  EXPECT_NEAR(record->positionP[1], 1.0 - zu::fCumulative(9.0, 1, 20.0), 1e-15);
  EXPECT_TRUE(std::isnan(record->positionP[2]));
  ASSERT_EQ(instance.computeAtLevel(), st::kOk);
  EXPECT_FALSE(std::isnan(instance.results()[0].adjustedP));
  EXPECT_TRUE(std::isnan(instance.results()[2].adjustedP));
}

TEST(StepDownEngine, OneSidedNegativeStatistics) {
  // Each mean above the control: the means below it have negative statistics. The maximum
  // modulus and Scheffe give them p = 1; Bonferroni, Sidak and unadjusted t read the t
  // distribution T: min(1, g (1 - T)), 1 - T^g and 1 - T, the last two below 1.
  for (std::int32_t method : {-3, -4, -1, -2, -6}) {
    AdjustRequest r;
    r.k = 4;
    r.type = -3;
    r.method = method;
    r.stepDown = 1;
    r.estimates = {1.0, 0.2, 6.0, -0.9};
    AdjustInstance instance(r);
    ASSERT_EQ(instance.compute(), st::kOk) << method;
    ASSERT_EQ(instance.trap(), 0u);
    const zu::StepDownRecord* record = recordOf(instance);
    ASSERT_EQ(record->positionCount, 3);
    // Step order: mean 2 (t > 0), then means 1 and 3 (t < 0).
    EXPECT_EQ(record->comparisonOfStep[0], 1) << method;
    EXPECT_GT(record->positionStatistics[0], 0.0);
    EXPECT_LT(record->positionP[0], 0.1) << method;
    for (int j = 1; j < 3; ++j) {
      const double t = record->positionStatistics[j];
      ASSERT_LT(t, 0.0);
      const double T = zu::tCumulative(t, 20.0);
      const int g = 3 - j;
      double expected = 1.0;
      if (method == -1) expected = std::min(1.0, g * (1.0 - T));
      if (method == -2) expected = 1.0 - std::pow(T, g);
      if (method == -6) expected = 1.0 - T;
      EXPECT_NEAR(record->positionP[j], expected, 1e-14) << method << " position " << j;
      if (method == -2 || method == -6) {
        EXPECT_LT(record->positionP[j], 1.0) << method << " position " << j;
      }
    }
  }
}

TEST(StepDownEngine, TiedStatisticsGetEqualAdjustedValues) {
  // Means 0, 1, 2, 3 at 0, 1, 2, 3: three pairs share the difference 1, two the difference 2.
  for (std::int32_t method : {-1, -2, 0}) {
    AdjustRequest r;
    r.k = 4;
    r.type = -1;
    r.method = method;
    r.stepDown = 1;
    r.estimates = {0.0, 1.0, 2.0, 3.0};
    r.covariance = zutest::identityCovariance(4, 0.1);
    AdjustInstance instance(r);
    ASSERT_EQ(instance.compute(), st::kOk);
    ASSERT_EQ(instance.computeAtLevel(), st::kOk);
    ASSERT_EQ(instance.trap(), 0u);
    const ZuResultRecord* results = instance.results();
    // Pairs in order (0,1) (0,2) (0,3) (1,2) (1,3) (2,3).
    for (double p : {results[0].adjustedP, results[3].adjustedP, results[5].adjustedP}) {
      EXPECT_DOUBLE_EQ(p, results[0].adjustedP) << method;
    }
    EXPECT_DOUBLE_EQ(results[1].adjustedP, results[4].adjustedP) << method;
    EXPECT_LT(results[2].adjustedP, results[1].adjustedP) << method;
    EXPECT_LT(results[1].adjustedP, results[0].adjustedP) << method;
  }
}

TEST(StepDownEngine, SmallFamilies) {
  // One comparison (two means, or one single mean): one position, and the step-down value is the
  // single-step one. Three means: three positions.
  struct Case {
    std::int32_t k;
    std::int32_t type;
    std::int32_t method;
  };
  for (const Case& c : {Case{2, -1, 0}, Case{2, -1, -1}, Case{2, -2, 0}, Case{1, -6, -1}, Case{1, -6, -4},
                        Case{3, -1, 0}, Case{3, -2, 0}, Case{3, -6, -2}}) {
    AdjustRequest r;
    r.k = c.k;
    r.type = c.type;
    r.method = c.method;
    r.stepDown = 1;
    r.estimates = {1.0, -1.5, 0.4};
    r.estimates.resize(static_cast<std::size_t>(c.k));
    AdjustInstance stepDown(r);
    r.stepDown = 0;
    AdjustInstance single(r);
    ASSERT_EQ(stepDown.compute(), st::kOk) << c.k << " " << c.type << " " << c.method;
    ASSERT_EQ(single.compute(), st::kOk);
    ASSERT_EQ(stepDown.computeAtLevel(), st::kOk);
    ASSERT_EQ(single.computeAtLevel(), st::kOk);
    ASSERT_EQ(stepDown.trap(), 0u);
    const int m = stepDown.state()->comparisonCount;
    EXPECT_EQ(recordOf(stepDown)->positionCount, m);
    // The first step's value is the single-step value of its comparison (the whole family); the
    // step-down values are never above the single-step ones.
    // (The exact methods reach the whole family through other routines: the group-range maximum
    // of one group for the studentized range, the factor-analytic loadings for the variance
    // ratios; each is accurate to about 1e-8.)
    const int first = recordOf(stepDown)->comparisonOfStep[0];
    EXPECT_NEAR(stepDown.results()[first].adjustedP, single.results()[first].adjustedP, 2e-8)
        << c.k << " " << c.type << " " << c.method;
    for (int i = 0; i < m; ++i) {
      EXPECT_LE(stepDown.results()[i].adjustedP, single.results()[i].adjustedP + 2e-8) << c.k << " " << c.type;
    }
  }
}

TEST(StepDownEngine, PerComparisonDegreesOfFreedom) {
  // Each comparison's raw p-value reads its own degrees of freedom (an entry <= 0 the common 20,
  // a missing one infinite), in the step order and in every position's value: plain Bonferroni is
  // Holm over those raw p-values.
  AdjustRequest r;
  r.k = 3;
  r.type = -1;
  r.method = -1;
  r.stepDown = 1;
  r.estimates = {0.0, 4.0, 3.1};
  r.comparisonDf = {3.0, 0.0, zu::missingValue()};
  AdjustInstance instance(r);
  ASSERT_EQ(instance.compute(), st::kOk);
  ASSERT_EQ(instance.computeAtLevel(), st::kOk);
  ASSERT_EQ(instance.trap(), 0u);
  // Pairs (0,1) (0,2) (1,2): t = 4/sqrt 2, 3.1/sqrt 2, 0.9/sqrt 2; with 3 degrees of freedom the
  // largest statistic has the second smallest raw p-value.
  const double t[3] = {4.0 / std::sqrt(2.0), 3.1 / std::sqrt(2.0), 0.9 / std::sqrt(2.0)};
  const double nu[3] = {3.0, 20.0, zu::missingValue()};
  std::vector<double> raw(3);
  for (int c = 0; c < 3; ++c) raw[static_cast<std::size_t>(c)] = 1.0 - zu::fCumulative(t[c] * t[c], 1.0, nu[c]);
  std::vector<int> order = {0, 1, 2};
  std::sort(order.begin(), order.end(), [&](int a, int b) { return raw[a] < raw[b]; });
  ASSERT_EQ(order, (std::vector<int>{1, 0, 2}));
  EXPECT_EQ(std::vector<int>(recordOf(instance)->comparisonOfStep, recordOf(instance)->comparisonOfStep + 3), order);
  double running = 0;
  for (int s = 0; s < 3; ++s) {
    running = std::max(running, std::min(1.0, (3 - s) * raw[static_cast<std::size_t>(order[s])]));
    EXPECT_NEAR(instance.results()[order[s]].adjustedP, running, 1e-15) << s;
  }
}

TEST(StepDownEngine, MissingStatisticIsInconclusive) {
  // A missing estimate, and a contrast that is not estimable in the model's parameters (the third
  // parameter is not estimable, so neither is any contrast involving mean 2): the engine stops
  // before laying out positions, Compute warns and fails, and no step-down value is reported.
  std::vector<double> rows = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::vector<double> E = {1, 0, 0, 0, 1, 0, 0, 0, 0};
  ZuCoefficients coefficients{};
  coefficients.n = 3;
  coefficients.rows = rows.data();
  coefficients.estimability = E.data();
  for (int variant = 0; variant < 2; ++variant) {
    AdjustRequest r;
    r.k = 3;
    r.method = -1;
    r.stepDown = 2;
    r.estimates = {1.0, 2.5, 0.3};
    if (variant == 0) r.estimates[1] = zu::missingValue();
    if (variant == 1) r.coefficients = &coefficients;
    AdjustInstance instance(r);
    EXPECT_EQ(instance.compute(), st::kNotEstimable) << variant;
    EXPECT_EQ(instance.trap(), 0u);
    EXPECT_TRUE(instance.printed(st::kEngineInconclusive)) << variant;
    EXPECT_EQ(instance.state()->engineInconclusive, 1);
    const zu::StepDownRecord* record = recordOf(instance);
    EXPECT_EQ(record->status, zu::kStepDownMissingStatistic);
    EXPECT_EQ(record->positionCount, 0);
    ASSERT_EQ(instance.computeAtLevel(), st::kOk);
    for (int c = 0; c < 3; ++c) EXPECT_TRUE(std::isnan(instance.results()[c].adjustedP)) << variant << " " << c;
  }
}

// A clock that advances one second at every reading, so that a time limit stops the set search
// at a known point.
struct SteppingClock : ZuClockExtension {
  std::uint64_t seconds = 0;
  static int read(ZuClockExtension* clock, ZuClockTime* out) {
    auto* self = static_cast<SteppingClock*>(clock);
    out->seconds = ++self->seconds;
    out->microseconds = 0;
    return 0;
  }
  SteppingClock() : ZuClockExtension{nullptr, &SteppingClock::read} {}
};

TEST(StepDownEngine, TimeLimitKeepsConservativeSets) {
  // All pairs of seven means, logically constrained: with a limit the search stops part-way
  // (a limit below 0 at once), the interrupted step and the later ones get the plain sets, Compute
  // warns naming the limit and leaves structure at 0x827fe809 with status 0. Every adjusted
  // p-value then lies between the complete constrained one and the plain step-down one.
  AdjustRequest r;
  r.k = 7;
  r.type = -1;
  r.method = -1;
  r.estimates = {0.0, 0.4, 1.1, 1.5, 2.6, 3.0, 4.4};
  r.covariance = zutest::identityCovariance(7, 0.1);
  r.stepDown = 1;
  AdjustInstance plain(r);
  r.stepDown = 2;
  AdjustInstance complete(r);
  complete.state()->request.setLimit = -1;
  for (AdjustInstance* instance : {&plain, &complete}) {
    ASSERT_EQ(instance->compute(), st::kOk);
    ASSERT_EQ(instance->computeAtLevel(), st::kOk);
  }
  int partWay = 0;
  for (std::int32_t timeLimit : {-1, 1, 2, 3, 5}) {
    for (std::int32_t setLimit : {-1, 21}) {
      const std::string where = "timeLimit " + std::to_string(timeLimit) + " setLimit " + std::to_string(setLimit);
      SteppingClock clock;
      AdjustInstance instance(r);
      zu::ComparisonState* state = instance.state();
      state->request.setLimit = setLimit;
      state->request.timeLimit = timeLimit;
      state->clock = reinterpret_cast<ZuExtension*>(static_cast<ZuClockExtension*>(&clock));
      EXPECT_EQ(instance.compute(), st::kOk) << where;
      ASSERT_EQ(instance.trap(), 0u);
      ASSERT_EQ(instance.computeAtLevel(), st::kOk);
      const zu::StepDownRecord* record = recordOf(instance);
      const int m = 21;
      if (record->status == zu::kStepDownOk) {
        // The search ended before the limit (the clock is read only every so many steps).
        EXPECT_GE(timeLimit, 2) << where;
        for (int c = 0; c < m; ++c) EXPECT_EQ(instance.results()[c].adjustedP, complete.results()[c].adjustedP);
        continue;
      }
      ASSERT_EQ(record->status, zu::kStepDownTimeLimit) << where;
      EXPECT_EQ(state->structure, static_cast<std::int32_t>(st::kSetTimeLimit));
      EXPECT_EQ(state->computed, 1);
      bool named = false;
      for (const auto& line : zuhost::journalLines(instance.handle()->journal)) {
        if (line.code == st::kSetTimeLimit) {
          named = line.text.find(std::to_string(timeLimit) + " seconds") != std::string::npos;
        }
      }
      EXPECT_TRUE(named) << where;
      // The first step s >= 1 from which every step holds its plain set alone.
      int first = m;
      for (int step = m - 1; step >= 1; --step) {
        std::vector<int> positions;
        for (int j = 0; j < record->positionCount; ++j) {
          if (record->stepOfPosition[j] == step) positions.push_back(j);
        }
        if (positions.size() != 1 || membersOf(record, m, positions[0]) != range(step, m)) break;
        first = step;
      }
      if (timeLimit < 0) {
        EXPECT_EQ(first, 1) << where;
      }
      if (first > 1) ++partWay;
      for (int c = 0; c < m; ++c) {
        const double p = instance.results()[c].adjustedP;
        EXPECT_GE(p, complete.results()[c].adjustedP - 1e-15) << where << " comparison " << c;
        EXPECT_LE(p, plain.results()[c].adjustedP + 1e-15) << where << " comparison " << c;
        if (timeLimit < 0) {
          EXPECT_EQ(p, plain.results()[c].adjustedP) << where << " comparison " << c;
        }
      }
    }
  }
  EXPECT_GT(partWay, 0) << "no limit stopped the search part-way";

  // Single means (linear dependence): a limit below 0 stops the search at step 1, and every step
  // gets its plain set.
  AdjustRequest single;
  single.k = 4;
  single.type = -6;
  single.method = -1;
  single.stepDown = 2;
  single.estimates = kEstimates4;
  single.covariance = {1, 0.5, 1, 0.5, 0.5, 1, 0.5, 0.5, 0.5, 1};
  AdjustInstance stopped(single);
  stopped.state()->request.timeLimit = -1;
  ASSERT_EQ(stopped.compute(), st::kOk);
  ASSERT_EQ(stopped.trap(), 0u);
  const zu::StepDownRecord* record = recordOf(stopped);
  EXPECT_EQ(record->status, zu::kStepDownTimeLimit);
  EXPECT_TRUE(stopped.printed(st::kSetTimeLimit));
  ASSERT_EQ(record->positionCount, 4);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(membersOf(record, 4, j), range(j, 4)) << j;
}

TEST(StepDownEngine, SingleMeansLinearDependence) {
  // Mean 2 is mean 0 + mean 1 (covariance of rank 2): once mean 2 is found nonzero, means 0 and
  // 1 cannot both be zero, so each of them is tested alone. Statistics 2, 1.5 and 3.5/sqrt 2:
  // step order 2, 0, 1; positions {all}, {step 1}, {step 2}; Bonferroni 3 p_2, then
  // max(3 p_2, p_0), max(., p_1). The working contrast matrix keeps the two nonzero pivot columns
  // with rankReduction, all three columns without it; the same sets either way.
  for (std::int32_t reduce : {1, 0}) {
    AdjustRequest r;
    r.k = 3;
    r.type = -6;
    r.method = -1;
    r.stepDown = 2;
    r.estimates = {2.0, 1.5, 3.5};
    r.covariance = {1, 0, 1, 1, 1, 2};
    AdjustInstance instance(r);
    instance.state()->request.rankReduction = reduce;
    ASSERT_EQ(instance.compute(), st::kOk) << reduce;
    ASSERT_EQ(instance.computeAtLevel(), st::kOk);
    ASSERT_EQ(instance.trap(), 0u);
    EXPECT_EQ(instance.state()->rank, 2);
    EXPECT_EQ(instance.state()->hypothesisColumnsInUse, reduce ? 2 : 3);
    const zu::StepDownRecord* record = recordOf(instance);
    ASSERT_EQ(record->status, zu::kStepDownOk);
    EXPECT_EQ(std::vector<int>(record->comparisonOfStep, record->comparisonOfStep + 3), (std::vector<int>{2, 0, 1}));
    ASSERT_EQ(record->positionCount, 3) << reduce;
    EXPECT_EQ(membersOf(record, 3, 0), range(0, 3));
    EXPECT_EQ(membersOf(record, 3, 1), std::set<int>{1});
    EXPECT_EQ(membersOf(record, 3, 2), std::set<int>{2});
    auto raw = [](double t) { return 1.0 - zu::fCumulative(t * t, 1.0, 20.0); };
    const double p2 = std::min(1.0, 3 * raw(3.5 / std::sqrt(2.0)));
    const double p0 = std::max(p2, raw(2.0));
    const double p1 = std::max(p0, raw(1.5));
    EXPECT_NEAR(instance.results()[2].adjustedP, p2, 1e-15);
    EXPECT_NEAR(instance.results()[0].adjustedP, p0, 1e-15);
    EXPECT_NEAR(instance.results()[1].adjustedP, p1, 1e-15);
    // The rows of the working matrix are back in the order of the means.
    const double* W = instance.state()->workingContrast;
    const int c = instance.state()->hypothesisColumnsInUse;
    EXPECT_EQ(W[0], 1.0);
    EXPECT_EQ(W[c + 1], 1.0);
    EXPECT_EQ(W[2 * c], 1.0);
    EXPECT_EQ(W[2 * c + 1], 1.0);
  }
}

TEST(StepDownEngine, OutOfMemoryAtEveryAllocation) {
  // Each allocation of Compute failed in turn, for a layout of each kind: Compute reports out of
  // memory (or, past its last allocation, succeeds as without the fault), the record keeps no
  // array, and the next Compute on the same instance gives the values of an undisturbed run.
  struct Case {
    std::int32_t type;
    std::int32_t method;
    std::int32_t stepDown;
  };
  for (const Case& c : {Case{-1, 0, 1}, Case{-1, -4, 1}, Case{-2, 0, 1}, Case{-5, -2, 2}, Case{-6, -4, 1}}) {
    AdjustRequest r;
    r.k = 4;
    r.type = c.type;
    r.method = c.method;
    r.stepDown = c.stepDown;
    r.estimates = kEstimates4;
    r.covariance = {1.0, 0.2, 1.5, 0.1, 0.3, 0.8, 0.0, 0.1, 0.2, 1.2};
    AdjustInstance reference(r);
    ASSERT_EQ(reference.compute(), st::kOk);
    ASSERT_EQ(reference.computeAtLevel(), st::kOk);
    const int m = reference.state()->comparisonCount;
    AdjustInstance probe(r);
    const std::uint64_t before = zuhost::allocationCount();
    ASSERT_EQ(probe.compute(), st::kOk);
    const auto allocations = static_cast<std::int64_t>(zuhost::allocationCount() - before);
    bool reported = false;
    int insideEngine = 0;
    const std::int64_t pools = zuhost::livePools();
    for (std::int64_t n = 1; n <= allocations + 1; ++n) {
      AdjustInstance instance(r);
      ASSERT_TRUE(instance.ok());
      zuhost::failAllocation(n);
      const std::uint32_t status = instance.compute();
      zuhost::clearAllocationFaults();
      ASSERT_EQ(instance.trap(), 0u) << n;
      if (status != st::kOk) {
        ASSERT_EQ(status, st::kFailed) << c.type << " " << c.method << " allocation " << n;
        EXPECT_TRUE(instance.printed(st::kOutOfMemory));
        EXPECT_EQ(instance.state()->computed, 0);
        reported = true;
        // A failure inside the engine leaves a record without arrays (a later failure in
        // Compute may follow a complete record).
        const auto* record = recordOf(instance);
        if (record != nullptr && record->status == zu::kStepDownOutOfMemory) {
          ++insideEngine;
          EXPECT_EQ(instance.state()->structure, static_cast<std::int32_t>(st::kOutOfMemory));
          EXPECT_EQ(record->positionCount, 0);
          EXPECT_EQ(record->membership, nullptr);
          EXPECT_EQ(record->positionP, nullptr);
          EXPECT_EQ(record->comparisonOfStep, nullptr);
        }
      }
      ASSERT_EQ(instance.compute(), st::kOk) << n;
      ASSERT_EQ(instance.computeAtLevel(), st::kOk) << n;
      for (int i = 0; i < m; ++i) {
        EXPECT_TRUE(zutest::sameBits(instance.results()[i].adjustedP, reference.results()[i].adjustedP))
            << c.type << " " << c.method << " allocation " << n << " comparison " << i;
      }
    }
    // No temporary pool outlives its run.
    EXPECT_EQ(zuhost::livePools(), pools) << c.type;
    EXPECT_TRUE(reported) << c.type;
    EXPECT_GT(insideEngine, 2) << c.type << " " << c.method;
  }
}

}  // namespace
