// Compute: rank, structure, sidedness, estimability, degrees of freedom, selection, and what the
// records hold afterwards.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "adjust/compute.h"
#include "adjust_fixture.h"
#include "host/pool.h"

namespace {

using zutest::AdjustInstance;
using zutest::AdjustRequest;
namespace st = zu::status;

TEST(Compute, SingleMeanCountFailsButMarksComputed) {
  AdjustRequest r;
  r.k = 1;
  r.type = -1;
  AdjustInstance instance(r);
  ASSERT_TRUE(instance.ok());
  EXPECT_EQ(instance.compute(), st::kNotEstimable);
  EXPECT_EQ(instance.trap(), 0u);
  EXPECT_EQ(instance.state()->structure, -1);
  EXPECT_EQ(instance.state()->computed, 1);
  EXPECT_TRUE(instance.printed(st::kNotEstimable));
}

TEST(Compute, SingleMeansRefuseExactAndMaxModulus) {
  for (std::int32_t method : {0, -3}) {
    AdjustRequest r;
    r.type = -6;
    r.method = method;
    AdjustInstance instance(r);
    ASSERT_TRUE(instance.ok());
    EXPECT_EQ(instance.state()->comparisonCount, 3);
    EXPECT_EQ(instance.compute(), st::kNotEstimable);
    EXPECT_EQ(instance.state()->comparisonCount, 0);
    EXPECT_EQ(instance.state()->structure, -1);
    EXPECT_EQ(instance.state()->computed, 1);
  }
}

TEST(Compute, SingleMeanRankByCholesky) {
  struct Case {
    std::int32_t method;
    std::int32_t stepDown;
    std::vector<double> covariance;
    std::uint32_t status;
    std::int32_t rank;
    bool factorKept;
  };
  const std::vector<Case> cases = {
      // Full rank 3 counts 3 (pivots counted from 0).
      {-4, 0, {4, 1, 3, 0, 1, 2}, st::kOk, 3, false},
      {-5, 0, {4, 1, 3, 0, 1, 2}, st::kOk, 3, true},
      // Third mean = first + second: rank 2.
      {-4, 0, {1, 0, 1, 1, 1, 2}, st::kOk, 2, false},
      // Step-down keeps the factor (the run itself is not built; Compute still succeeds).
      {-6, 1, {1, 0, 1, 1, 1, 2}, st::kOk, 2, true},
      // Zero covariance: rank 0 is refused.
      {-4, 0, {0, 0, 0, 0, 0, 0}, st::kNotEstimable, 0, false},
      // A zero and a negative variance must not trap.
      {-5, 0, {1, 0, 0, 0, 0, -1}, st::kOk, 1, true},
      // Without step-down, simulation or Scheffe the rank is not determined.
      {-6, 0, {1, 0, 1, 1, 1, 2}, st::kOk, -1, false},
  };
  for (const Case& c : cases) {
    AdjustRequest r;
    r.type = -6;
    r.method = c.method;
    r.stepDown = c.stepDown;
    r.covariance = c.covariance;
    AdjustInstance instance(r);
    ASSERT_TRUE(instance.ok());
    EXPECT_EQ(instance.compute(), c.status) << "method " << c.method;
    EXPECT_EQ(instance.trap(), 0u);
    EXPECT_EQ(instance.state()->rank, c.rank) << "method " << c.method;
    EXPECT_EQ(instance.state()->choleskyFactor != nullptr, c.factorKept) << "method " << c.method;
  }
  // A missing covariance entry is refused before the factorisation.
  AdjustRequest r;
  r.type = -6;
  r.method = -4;
  r.covariance = {1, zu::missingValue(), 1, 0, 0, 1};
  AdjustInstance missing(r);
  EXPECT_EQ(missing.compute(), st::kNotEstimable);
  EXPECT_EQ(missing.state()->comparisonCount, 0);
}

TEST(Compute, StructureClassification) {
  struct Case {
    std::int32_t type;
    std::vector<double> covariance;
    std::int32_t structure;
    std::int32_t exact;
  };
  const double m = zu::missingValue();
  const std::vector<Case> cases = {
      {-1, {1, 0, 1, 0, 0, 1}, 0, 1},
      // A correlation of exactly 1e-6 counts as uncorrelated.
      {-1, {1, 1e-6, 1, 0, 0, 1}, 0, 1},
      {-1, {1, 2e-6, 1, 0, 0, 1}, 2, 0},
      {-2, {1, 2e-6, 1, 0, 0, 1}, 2, 0},
      // Unequal variances.
      {-1, {1, 0, 2, 0, 0, 1}, 1, 0},
      {-2, {1, 0, 2, 0, 0, 1}, 1, 1},
      {-5, {1, 0, 2, 0, 0, 1}, 1, 0},
      {-5, {1, 0, 1, 0, 0, 1}, 0, 1},
      // Variances differing by 1e-6 are equal.
      {-1, {1, 0, 1 + 1e-6, 0, 0, 1}, 0, 1},
      // A missing off-diagonal entry does not trap and does not count as a correlation.
      {-1, {1, m, 1, 0, 0, 1}, 0, 1},
  };
  for (const Case& c : cases) {
    AdjustRequest r;
    r.type = c.type;
    r.method = -1;
    r.covariance = c.covariance;
    AdjustInstance instance(r);
    ASSERT_TRUE(instance.ok());
    EXPECT_EQ(instance.compute(), st::kOk);
    EXPECT_EQ(instance.trap(), 0u);
    EXPECT_EQ(instance.state()->structure, c.structure) << "type " << c.type << " c10 " << c.covariance[1];
    EXPECT_EQ(instance.state()->exactApplies, c.exact) << "type " << c.type << " c10 " << c.covariance[1];
  }
}

TEST(Compute, SidednessInForce) {
  struct Case {
    std::int32_t type;
    char requested;
    std::int32_t typeInUse;
    char side;
  };
  for (const Case c : {Case{-3, 'B', -2, 'U'}, Case{-4, 'B', -2, 'L'}, Case{-2, 'U', -2, 'B'},
                       Case{-1, 'L', -1, 'B'}, Case{-5, 'U', -5, 'B'}, Case{-6, 'L', -6, 'L'}}) {
    AdjustRequest r;
    r.type = c.type;
    r.sidedness = c.requested;
    AdjustInstance instance(r);
    ASSERT_TRUE(instance.ok());
    EXPECT_EQ(instance.compute(), st::kOk);
    EXPECT_EQ(instance.state()->typeInUse, c.typeInUse);
    EXPECT_EQ(instance.state()->sidednessInUse, c.side);
    // A second Compute settles the same.
    EXPECT_EQ(instance.compute(), st::kOk);
    EXPECT_EQ(instance.state()->sidednessInUse, c.side);
  }
}

TEST(Compute, ControlMustBeAMean) {
  for (std::int32_t type : {-1, -2, -5, -6}) {
    for (std::int32_t control : {-1, 3}) {
      AdjustRequest r;
      r.type = type;
      r.control = control;
      r.estimates = {1, 2, 4};
      AdjustInstance instance(r);
      ASSERT_TRUE(instance.ok()) << type;
      EXPECT_EQ(instance.compute(), st::kNotEstimable) << "type " << type << " control " << control;
      EXPECT_EQ(instance.state()->structure, -1);
      EXPECT_EQ(instance.trap(), 0u);
      const ZuResultRecord* records = instance.results();
      if (type == -1) {
        // The failure still fills the statistics.
        EXPECT_EQ(records[0].t, 1.0 / std::sqrt(2.0));
      } else if (type == -2) {
        // Versus control without a valid control: records cleared, no statistic.
        for (int c = 0; c < 2; ++c) {
          EXPECT_TRUE(zu::isMissing(records[c].estimate));
          EXPECT_TRUE(zu::isMissing(records[c].t));
          EXPECT_EQ(records[c].selected, 0);
        }
      }
    }
  }
}

TEST(Compute, DegreesOfFreedom) {
  const double m = zu::missingValue();
  struct Case {
    double df;
    std::vector<double> comparisonDf;
    std::int32_t method;
    std::int32_t controlVariate;
    std::uint32_t status;
  };
  const std::vector<Case> cases = {
      {0.0, {}, -6, 0, st::kNotEstimable},
      {m, {}, -6, 0, st::kOk},
      {10.0, {0.0, 0.0, 0.0}, -6, 0, st::kNotEstimable},
      {10.0, {0.0, -1.0, 0.0}, -6, 0, st::kNotEstimable},
      {0.0, {0.0, m, 0.0}, -6, 0, st::kOk},
      {0.0, {0.0, 5.0, 0.0}, -6, 0, st::kOk},
      {0.0, {0.0, 5.0, 0.0}, -5, 1, st::kNotEstimable},
      {0.0, {0.0, 5.0, 0.0}, -5, 0, st::kOk},
  };
  for (const Case& c : cases) {
    AdjustRequest r;
    r.df = c.df;
    r.comparisonDf = c.comparisonDf;
    r.method = c.method;
    r.controlVariate = c.controlVariate;
    AdjustInstance instance(r);
    ASSERT_TRUE(instance.ok());
    EXPECT_EQ(instance.compute(), c.status) << "df " << c.df << " method " << c.method;
    EXPECT_EQ(instance.trap(), 0u);
  }
}

TEST(Compute, MissingVarianceFailsButOtherComparisonsAreFilled) {
  AdjustRequest r;
  r.estimates = {3, 1, 0};
  r.covariance = {1, 0, 1, 0, 0, zu::missingValue()};
  AdjustInstance instance(r);
  EXPECT_EQ(instance.compute(), st::kNotEstimable);
  EXPECT_EQ(instance.trap(), 0u);
  EXPECT_TRUE(instance.printed(st::kNotEstimable));
  const ZuResultRecord* records = instance.results();
  // (0,1) is complete; (0,2) and (1,2) involve the missing variance.
  EXPECT_EQ(records[0].estimate, 2.0);
  EXPECT_DOUBLE_EQ(records[0].t, std::sqrt(2.0));
  EXPECT_EQ(records[0].selected, 1);
  for (int c : {1, 2}) {
    EXPECT_TRUE(zu::isMissing(records[c].t));
    EXPECT_TRUE(zu::isMissing(records[c].stderror));
    EXPECT_EQ(records[c].selected, 0);
  }
}

TEST(Compute, NonPositiveVariancesLeaveTheirComparisonsUnselected) {
  AdjustRequest r;
  r.estimates = {3, 1, 0};
  r.covariance = {1, 0, 0, 0, 0, -1};  // variance of mean 1 is 0, of mean 2 negative
  AdjustInstance instance(r);
  EXPECT_EQ(instance.compute(), st::kOk);
  EXPECT_EQ(instance.trap(), 0u);
  const ZuResultRecord* records = instance.results();
  // (0,1): variance 1; (0,2): variance 0; (1,2): variance -1.
  EXPECT_EQ(records[0].selected, 1);
  EXPECT_EQ(records[0].t, 2.0);
  EXPECT_EQ(records[1].selected, 0);
  EXPECT_EQ(records[2].selected, 0);
  EXPECT_EQ(instance.state()->selectedCount, 1);
  EXPECT_EQ(instance.state()->meansInvolved, 2);
}

TEST(Compute, SelectionCountsAndRecords) {
  AdjustRequest r;
  r.k = 4;
  r.estimates = {4, 3, 2, 1};
  r.mask = {0, 1, 1, 0, 1, 1};  // (0,1) and (1,2)
  AdjustInstance instance(r);
  EXPECT_EQ(instance.compute(), st::kOk);
  const ZuResultRecord* records = instance.results();
  EXPECT_EQ(instance.state()->selectedCount, 2);
  EXPECT_EQ(instance.state()->meansInvolved, 3);
  EXPECT_EQ(records[0].selected, 1);
  EXPECT_EQ(records[1].selected, 0);
  EXPECT_EQ(records[3].selected, 1);
  EXPECT_EQ(records[0].t, 1.0 / std::sqrt(2.0));
  EXPECT_TRUE(zu::isMissing(records[1].t));  // not selected: no statistic
  EXPECT_EQ(records[1].estimate, 2.0);       // but its estimate is shown
  EXPECT_EQ(instance.state()->computed, 1);
  EXPECT_TRUE(instance.codes().empty());

  // Single means: the statistic is not stored as t.
  AdjustRequest s;
  s.type = -6;
  s.estimates = {1, 2, 3};
  AdjustInstance single(s);
  EXPECT_EQ(single.compute(), st::kOk);
  EXPECT_TRUE(zu::isMissing(single.results()[0].t));
  EXPECT_EQ(single.results()[2].estimate, 3.0);
  EXPECT_EQ(single.state()->meansInvolved, 0);
  EXPECT_EQ(single.state()->selectedCount, 3);
}

TEST(Compute, DeepCopyWritesTheStatesRecords) {
  AdjustRequest r;
  r.share = false;
  r.estimates = {2, 1, 0};
  AdjustInstance instance(r);
  ASSERT_TRUE(instance.ok());
  EXPECT_EQ(instance.compute(), st::kOk);
  EXPECT_NE(instance.results(), instance.callerResults().data());
  EXPECT_EQ(instance.results()[0].estimate, 1.0);
  EXPECT_EQ(instance.callerResults()[0].estimate, 0.0);
}

// Coefficient rows of three means in three parameters; Scheffe's rank is that of the selected
// contrasts.
TEST(Compute, ScheffeRankOfSelectedContrasts) {
  struct Case {
    std::vector<double> rows;
    std::vector<std::int32_t> mask;
    std::int32_t rank;
  };
  const std::vector<Case> cases = {
      // Rows (1,0,0), (1,1,0), (1,0,1): the three differences span 2 dimensions.
      {{1, 0, 0, 1, 1, 0, 1, 0, 1}, {}, 2},
      // Rows (1,0,0), (1,2,0), (1,1,0): every difference is a multiple of (0,1,0).
      {{1, 0, 0, 1, 2, 0, 1, 1, 0}, {}, 1},
      // Two selected comparisons with proportional contrasts, (0,1) and (0,2).
      {{1, 0, 0, 1, 2, 0, 1, 1, 0}, {0, 0, 1}, 1},
      // Only one comparison selected.
      {{1, 0, 0, 1, 1, 0, 1, 0, 1}, {1, 0, 1}, 1},
      // None selected.
      {{1, 0, 0, 1, 1, 0, 1, 0, 1}, {1, 1, 1}, 0},
  };
  for (const Case& c : cases) {
    std::vector<double> rows = c.rows;
    ZuCoefficients coefficients{};
    coefficients.n = 3;
    coefficients.rows = rows.data();
    AdjustRequest r;
    r.method = -4;
    r.estimates = {1, 2, 3};
    r.mask = c.mask;
    r.coefficients = &coefficients;
    AdjustInstance instance(r);
    ASSERT_TRUE(instance.ok());
    EXPECT_EQ(instance.compute(), st::kOk);
    EXPECT_EQ(instance.trap(), 0u);
    EXPECT_EQ(instance.state()->rank, c.rank);
    // The work vector Compute allocated is the state's.
    EXPECT_NE(coefficients.work, nullptr);
    EXPECT_EQ(coefficients.work, instance.state()->coefficientWork);
  }
}

TEST(Compute, MissingCoefficientFails) {
  std::vector<double> rows = {1, 0, 1, 1, zu::missingValue(), 0};
  ZuCoefficients coefficients{};
  coefficients.n = 2;
  coefficients.rows = rows.data();
  AdjustRequest r;
  r.coefficients = &coefficients;
  // With coefficient rows a missing variance is no failure by itself.
  r.covariance = {1, 0, 1, 0, 0, zu::missingValue()};
  AdjustInstance instance(r);
  EXPECT_EQ(instance.compute(), st::kNotEstimable);
  rows[4] = 1.0;
  EXPECT_EQ(instance.compute(), st::kOk);
}

TEST(Compute, OutOfMemoryLeavesInstanceNotComputed) {
  std::vector<double> rows = {1, 0, 1, 1, 1, 2};
  ZuCoefficients coefficients{};
  coefficients.n = 2;
  coefficients.rows = rows.data();
  AdjustRequest r;
  r.coefficients = &coefficients;
  AdjustInstance instance(r);
  ASSERT_TRUE(instance.ok());
  for (int nth = 1; nth <= 2; ++nth) {  // the work vector, then the selection's scratch array
    zuhost::failPoolAllocation(instance.state()->workPool, nth);
    EXPECT_EQ(instance.compute(), st::kFailed) << nth;
    zuhost::clearAllocationFaults();
    EXPECT_EQ(instance.state()->computed, 0);
    EXPECT_TRUE(instance.printed(st::kOutOfMemory));
    EXPECT_EQ(instance.state()->cursor, nullptr);
  }
  EXPECT_EQ(instance.compute(), st::kOk);
  EXPECT_EQ(instance.state()->computed, 1);
}

TEST(Compute, RepeatedComputeDoesNotGrowTheWorkPool) {
  std::vector<double> rows = {1, 0, 1, 1, 1, 2};
  ZuCoefficients coefficients{};
  coefficients.n = 2;
  coefficients.rows = rows.data();
  AdjustRequest r;
  r.type = -6;
  r.method = -5;
  r.coefficients = &coefficients;
  r.covariance = {2, 1, 2, 0, 0, 1};
  AdjustInstance instance(r);
  ASSERT_TRUE(instance.ok());
  ASSERT_EQ(instance.compute(), st::kOk);
  const std::int64_t blocks = zuhost::poolBlocks(instance.state()->workPool);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(instance.compute(), st::kOk);
  EXPECT_EQ(zuhost::poolBlocks(instance.state()->workPool), blocks);
}

}  // namespace
