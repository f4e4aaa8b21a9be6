// Per-comparison statistics: estimate, scaled standard error, statistic and selected flag, from
// the means directly and from a linear model's parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "adjust/comparison_statistics.h"
#include "adjust_fixture.h"

namespace {

using zutest::AdjustInstance;
using zutest::AdjustRequest;

constexpr double kTight = 1e-15;

struct Outcome {
  double statistic = 0.0;
  ZuResultRecord record{};
};

enum class Kind { kPair, kDeviation, kMean };

// Runs one statistic with a record at the cursor whose flag starts as given.
Outcome run(AdjustInstance& instance, Kind kind, std::int32_t a, std::int32_t b, char side = 'B',
            std::uint8_t flagOnEntry = 0) {
  Outcome out;
  out.record.selected = flagOnEntry;
  zu::ComparisonState* state = instance.state();
  state->sidednessInUse = side;
  const std::uint32_t trap = zutest::runTrapping([&] {
    state->cursor = &out.record;
    switch (kind) {
      case Kind::kPair: out.statistic = zu::PairStatistic(state, a, b); break;
      case Kind::kDeviation: out.statistic = zu::MeanDeviationStatistic(state, b); break;
      case Kind::kMean: out.statistic = zu::MeanStatistic(state, b); break;
    }
    state->cursor = nullptr;
  });
  EXPECT_EQ(trap, 0u);
  return out;
}

AdjustRequest threeMeans() {
  AdjustRequest r;
  r.k = 3;
  r.estimates = {5.0, 3.0, 3.0};
  // Variances 1, 2, 4; cov(1,0) = 0.5.
  r.covariance = {1.0, 0.5, 2.0, 0.0, 0.0, 4.0};
  r.scale = 2.0;
  return r;
}

TEST(PairStatistic, EstimateStandardErrorAndSidedness) {
  AdjustInstance instance(threeMeans());
  ASSERT_TRUE(instance.ok());
  // mean 0 - mean 1 = 2, variance 1 + 2 - 1 = 2, standard error sqrt(2) * 2.
  const double se = std::sqrt(2.0) * 2.0;
  struct Case {
    char side;
    double t;
  };
  for (const Case c : {Case{'B', 2.0 / se}, Case{'L', 2.0 / se}, Case{'U', -2.0 / se}}) {
    const Outcome o = run(instance, Kind::kPair, 0, 1, c.side);
    EXPECT_NEAR(o.statistic, c.t, kTight) << c.side;
    EXPECT_EQ(o.record.estimate, 2.0);
    EXPECT_NEAR(o.record.stderror, se, kTight);
    EXPECT_EQ(o.record.selected, 1);
    // t is the caller's to store.
    EXPECT_TRUE(zu::isMissing(o.record.t));
  }
  // Both-sided statistic of a negative difference is |t|.
  const Outcome reversed = run(instance, Kind::kPair, 1, 0, 'B');
  EXPECT_NEAR(reversed.statistic, 2.0 / se, kTight);
  EXPECT_EQ(reversed.record.estimate, -2.0);
}

TEST(PairStatistic, EqualAndTinyDifferences) {
  AdjustRequest r = threeMeans();
  r.estimates = {3.0, 3.0, 3.0 + 1e-14};
  AdjustInstance instance(r);
  const Outcome equal = run(instance, Kind::kPair, 0, 1);
  EXPECT_EQ(equal.statistic, 0.0);
  EXPECT_EQ(equal.record.estimate, 0.0);
  // A difference below 1.11e-13 is stored as exactly 0.
  const Outcome tiny = run(instance, Kind::kPair, 2, 0);
  EXPECT_EQ(tiny.record.estimate, 0.0);
  EXPECT_EQ(tiny.record.selected, 1);
}

TEST(PairStatistic, UnusableVarianceOrScale) {
  struct Case {
    std::vector<double> covariance;
    double scale;
    bool seMissing;
    double se;
  };
  const double missing = zu::missingValue();
  const std::vector<Case> cases = {
      // Zero variance of the difference.
      {{1.0, 1.0, 1.0, 0.0, 0.0, 1.0}, 1.0, true, 0.0},
      // Negative variance of the difference (no covariance, but must not trap).
      {{1.0, 2.0, 1.0, 0.0, 0.0, 1.0}, 1.0, true, 0.0},
      // A missing covariance entry.
      {{1.0, missing, 1.0, 0.0, 0.0, 1.0}, 1.0, true, 0.0},
      // Missing scale.
      {{1.0, 0.0, 1.0, 0.0, 0.0, 1.0}, missing, true, 0.0},
      // Zero scale: the standard error is 0, the statistic missing, the flag set.
      {{1.0, 0.0, 1.0, 0.0, 0.0, 1.0}, 0.0, false, 0.0},
  };
  for (const Case& c : cases) {
    AdjustRequest r = threeMeans();
    r.covariance = c.covariance;
    r.scale = c.scale;
    AdjustInstance instance(r);
    ASSERT_TRUE(instance.ok());
    const Outcome o = run(instance, Kind::kPair, 0, 1);
    EXPECT_TRUE(zu::isMissing(o.statistic));
    EXPECT_EQ(o.record.estimate, 2.0);
    if (c.seMissing) {
      EXPECT_TRUE(zu::isMissing(o.record.stderror));
      EXPECT_EQ(o.record.selected, 0);
    } else {
      EXPECT_EQ(o.record.stderror, c.se);
      EXPECT_EQ(o.record.selected, 1);
    }
  }
}

TEST(PairStatistic, MissingEstimate) {
  AdjustRequest r = threeMeans();
  r.estimates[1] = zu::missingValue();
  AdjustInstance instance(r);
  const Outcome o = run(instance, Kind::kPair, 0, 1);
  EXPECT_TRUE(zu::isMissing(o.statistic));
  EXPECT_TRUE(zu::isMissing(o.record.estimate));
  EXPECT_EQ(o.record.selected, 0);
}

TEST(PairStatistic, MaskKeepsTheCallersChoice) {
  AdjustRequest r = threeMeans();
  r.mask = {0, 1, 0};
  AdjustInstance instance(r);
  // Excluded by the mask: record values are written, the statistic is missing, the flag stays 0.
  const Outcome excluded = run(instance, Kind::kPair, 0, 1, 'B', 0);
  EXPECT_TRUE(zu::isMissing(excluded.statistic));
  EXPECT_EQ(excluded.record.estimate, 2.0);
  EXPECT_EQ(excluded.record.selected, 0);
  const Outcome selected = run(instance, Kind::kPair, 0, 1, 'B', 1);
  EXPECT_FALSE(zu::isMissing(selected.statistic));
  EXPECT_EQ(selected.record.selected, 1);
}

TEST(PairStatistic, WithoutRecord) {
  AdjustInstance instance(threeMeans());
  double t = 0.0;
  zu::ComparisonState* state = instance.state();
  state->sidednessInUse = 'B';
  ASSERT_EQ(zutest::runTrapping([&] { t = zu::PairStatistic(state, 0, 2); }), 0u);
  // 2 / (sqrt(1 + 4) * 2)
  EXPECT_NEAR(t, 2.0 / (std::sqrt(5.0) * 2.0), kTight);
}

TEST(MeanDeviationStatistic, InverseVarianceAndGivenWeights) {
  AdjustRequest r;
  r.k = 3;
  r.estimates = {1.0, 2.0, 6.0};
  r.covariance = zutest::identityCovariance(3, 1.0);
  AdjustInstance equal(r);
  // Weights 1/1 each: contrast (2/3, -1/3, -1/3); estimate 2/3 - 2/3 - 2 = -2, variance 2/3.
  const Outcome o = run(equal, Kind::kDeviation, -1, 0);
  EXPECT_NEAR(o.record.estimate, -2.0, kTight);
  EXPECT_NEAR(o.record.stderror, std::sqrt(2.0 / 3.0), kTight);
  EXPECT_NEAR(o.statistic, 2.0 / std::sqrt(2.0 / 3.0), 1e-14);
  EXPECT_EQ(o.record.selected, 1);

  r.meanWeights = {1.0, 2.0, 1.0};
  AdjustInstance weighted(r);
  // Shares 1/4, 1/2, 1/4: contrast for mean 1 (-1/4, 1/2, -1/4); estimate -1/4 + 1 - 3/2.
  const Outcome w = run(weighted, Kind::kDeviation, -1, 1, 'U');
  EXPECT_NEAR(w.record.estimate, -0.75, kTight);
  EXPECT_NEAR(w.record.stderror, std::sqrt(1.0 / 16 + 1.0 / 4 + 1.0 / 16), kTight);
  EXPECT_NEAR(w.statistic, 0.75 / std::sqrt(0.375), 1e-14);
}

TEST(MeanDeviationStatistic, ZeroVarianceMakesEqualWeights) {
  AdjustRequest r;
  r.k = 3;
  r.estimates = {1.0, 2.0, 6.0};
  r.covariance = {0.0, 0.0, 1.0, 0.0, 0.0, 4.0};
  AdjustInstance instance(r);
  // 1/0 is missing, so W is missing and every contrast uses 1/3: for mean 2 (-1/3, -1/3, 2/3).
  const Outcome o = run(instance, Kind::kDeviation, -1, 2);
  EXPECT_NEAR(o.record.estimate, 3.0, 1e-14);
  EXPECT_NEAR(o.record.stderror, std::sqrt(1.0 / 9 + 16.0 / 9), 1e-14);
}

TEST(MeanDeviationStatistic, MaskNeverReselects) {
  AdjustRequest r;
  r.k = 3;
  r.estimates = {1.0, 2.0, 6.0};
  r.mask = {1, 0, 0};
  AdjustInstance instance(r);
  const Outcome excluded = run(instance, Kind::kDeviation, -1, 0, 'B', 0);
  EXPECT_EQ(excluded.record.selected, 0);
  EXPECT_TRUE(zu::isMissing(excluded.statistic));
  const Outcome selected = run(instance, Kind::kDeviation, -1, 1, 'B', 1);
  EXPECT_EQ(selected.record.selected, 1);
  EXPECT_FALSE(zu::isMissing(selected.statistic));
}

TEST(MeanStatistic, OneMeanAndSidedness) {
  AdjustRequest r;
  r.k = 2;
  r.type = -6;
  r.estimates = {3.0, -4.0};
  r.covariance = {4.0, 0.0, 0.0};
  AdjustInstance instance(r);
  const Outcome upper = run(instance, Kind::kMean, -1, 0, 'U');
  EXPECT_EQ(upper.statistic, -1.5);
  EXPECT_EQ(upper.record.stderror, 2.0);
  EXPECT_EQ(upper.record.selected, 1);
  const Outcome both = run(instance, Kind::kMean, -1, 1, 'B');
  EXPECT_TRUE(zu::isMissing(both.statistic));  // variance 0
  EXPECT_EQ(both.record.selected, 0);
  EXPECT_EQ(both.record.estimate, -4.0);
}

// A one-way model with an intercept and two levels, the second aliased: parameters (mu, a1, a2),
// mean 0 = mu + a1, mean 1 = mu + a2. The estimable functions reproduce themselves through
// H = [[1, 0, 1], [0, 1, -1], [0, 0, 0]]; the solution has a2 = 0.
struct OneWayModel {
  std::vector<double> rows = {1, 1, 0, 1, 0, 1};
  std::vector<double> hermite = {1, 0, 1, 0, 1, -1, 0, 0, 0};
  std::vector<double> h0 = {1, 0, 1}, h1 = {0, 1, -1};
  std::vector<double*> hermiteRows = {h0.data(), h1.data(), nullptr};
  std::vector<double> beta = {4.0, -1.0, 0.0};
  std::vector<double> betaKept = {4.0, -1.0};
  // Packed symmetric V of order 3 and the kept 2 x 2 upper triangle.
  std::vector<double> packedV = {0.5, -0.5, 1.0, 0.0, 0.0, 0.0};
  std::vector<double> upperKeptV = {0.5, -0.5, 1.0};
  std::vector<std::int32_t> keep = {1, 1, 0};
  ZuCoefficients record{};

  ZuCoefficients* mode0() {
    record = ZuCoefficients{};
    record.n = 3;
    record.kept = 3;
    record.mode = 0;
    record.rows = rows.data();
    record.covariance = packedV.data();
    record.estimates = beta.data();
    record.estimability = hermite.data();
    return &record;
  }
  ZuCoefficients* mode1() {
    record = ZuCoefficients{};
    record.n = 3;
    record.kept = 2;
    record.mode = 1;
    record.rows = rows.data();
    record.covariance = upperKeptV.data();
    record.estimates = betaKept.data();
    record.mask = keep.data();
    record.estimability = hermiteRows.data();
    return &record;
  }
};

AdjustRequest modelRequest(ZuCoefficients* coefficients, std::int32_t type = -1) {
  AdjustRequest r;
  r.k = 2;
  r.type = type;
  r.estimates = {100.0, 200.0};  // not used when the parameters are given
  r.coefficients = coefficients;
  return r;
}

TEST(CoefficientRecord, BothStorageModesGiveTheSameContrast) {
  OneWayModel model;
  for (int mode = 0; mode < 2; ++mode) {
    ZuCoefficients* coefficients = mode == 0 ? model.mode0() : model.mode1();
    AdjustInstance instance(modelRequest(coefficients));
    ASSERT_TRUE(instance.ok());
    // x = (0, 1, -1): estimate a1 - a2 = -1, variance V(1,1) = 1.
    const Outcome o = run(instance, Kind::kPair, 0, 1, 'B');
    EXPECT_EQ(o.record.estimate, -1.0) << "mode " << mode;
    EXPECT_EQ(o.record.stderror, 1.0) << "mode " << mode;
    EXPECT_EQ(o.statistic, 1.0) << "mode " << mode;
    EXPECT_EQ(o.record.selected, 1) << "mode " << mode;
    // The tolerance 0 was replaced by 1e-4 in the caller's record.
    EXPECT_EQ(coefficients->tolerance, 1e-4);
    // The work vector holds the contrast.
    ASSERT_NE(coefficients->work, nullptr);
    EXPECT_EQ(coefficients->work[1], 1.0);
    EXPECT_EQ(coefficients->work[2], -1.0);
  }
}

TEST(CoefficientRecord, NonEstimableContrastIsNotSelected) {
  OneWayModel model;
  // Mean 0 expressed as a1 alone is not estimable: (0, 1, 0) does not reproduce through H.
  model.rows = {0, 1, 0, 1, 0, 1};
  for (int mode = 0; mode < 2; ++mode) {
    ZuCoefficients* coefficients = mode == 0 ? model.mode0() : model.mode1();
    AdjustInstance instance(modelRequest(coefficients, -6));
    const Outcome bad = run(instance, Kind::kMean, -1, 0, 'B');
    EXPECT_TRUE(zu::isMissing(bad.statistic));
    EXPECT_EQ(bad.record.selected, 0);
    EXPECT_TRUE(zu::isMissing(bad.record.estimate));
    const Outcome good = run(instance, Kind::kMean, -1, 1, 'B');
    // mu + a2 = 4, variance 0.5.
    EXPECT_EQ(good.record.estimate, 4.0);
    EXPECT_NEAR(good.record.stderror, std::sqrt(0.5), kTight);
    EXPECT_EQ(good.record.selected, 1);
  }
  // Any other storage mode skips the check.
  ZuCoefficients* other = model.mode0();
  other->mode = 2;
  AdjustInstance unchecked(modelRequest(other, -6));
  EXPECT_EQ(run(unchecked, Kind::kMean, -1, 0, 'B').record.selected, 1);
}

TEST(CoefficientRecord, MaskAndMissingRowsAndAbsentParts) {
  OneWayModel model;
  {
    // Estimable but excluded by the mask: never re-selected.
    AdjustRequest r = modelRequest(model.mode0());
    r.mask = {1};
    AdjustInstance instance(r);
    const Outcome o = run(instance, Kind::kPair, 0, 1, 'B', 0);
    EXPECT_EQ(o.record.selected, 0);
    EXPECT_TRUE(zu::isMissing(o.statistic));
  }
  {
    // No estimability matrix and no mask: selected.
    ZuCoefficients* c = model.mode0();
    c->estimability = nullptr;
    AdjustInstance instance(modelRequest(c));
    const Outcome o = run(instance, Kind::kPair, 0, 1, 'B', 0);
    EXPECT_EQ(o.record.selected, 1);
    EXPECT_EQ(o.statistic, 1.0);
  }
  {
    // No parameter estimates or covariance: the means' own estimates and covariance serve.
    ZuCoefficients* c = model.mode0();
    c->estimates = nullptr;
    c->covariance = nullptr;
    AdjustInstance instance(modelRequest(c));
    const Outcome o = run(instance, Kind::kPair, 1, 0, 'B');
    EXPECT_EQ(o.record.estimate, 100.0);
    EXPECT_EQ(o.record.stderror, std::sqrt(2.0));
    // Single mean without parameter covariance: variance 0.
    AdjustInstance single(modelRequest(c, -6));
    const Outcome m = run(single, Kind::kMean, -1, 0, 'B');
    EXPECT_EQ(m.record.estimate, 100.0);
    EXPECT_TRUE(zu::isMissing(m.record.stderror));
    EXPECT_TRUE(zu::isMissing(m.statistic));
  }
  {
    // A missing coefficient clears the flag.
    model.rows[4] = zu::missingValue();
    AdjustInstance instance(modelRequest(model.mode0()));
    const Outcome o = run(instance, Kind::kPair, 0, 1, 'B', 1);
    EXPECT_EQ(o.record.selected, 0);
    EXPECT_TRUE(zu::isMissing(o.statistic));
  }
}

TEST(CoefficientRecord, MeanDeviationAverageRowLivesThroughOnePass) {
  OneWayModel model;
  ZuCoefficients* c = model.mode0();
  AdjustRequest r = modelRequest(c, -5);
  r.unitWeights = 1;
  AdjustInstance instance(r);
  // Average row (1, 1/2, 1/2); x for mean 0 = (0, 1/2, -1/2): estimate -1/2, variance 1/4.
  const Outcome first = run(instance, Kind::kDeviation, -1, 0, 'B');
  EXPECT_NE(c->averageRow, nullptr);
  EXPECT_EQ(first.record.estimate, -0.5);
  EXPECT_EQ(first.record.stderror, 0.5);
  EXPECT_EQ(first.record.selected, 1);
  const Outcome last = run(instance, Kind::kDeviation, -1, 1, 'B');
  EXPECT_EQ(last.record.estimate, 0.5);
  EXPECT_EQ(c->averageRow, nullptr);
}

}  // namespace
