// ComputeAtLevel: critical values, adjusted p-values, t values and confidence limits in the
// records, and the cases where a comparison's values are missing.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "adjust/compute_at_level.h"
#include "adjust_fixture.h"
#include "frame/messages.h"
#include "host/pool.h"
#include "methods/compute_p.h"

namespace {

using zutest::AdjustInstance;
using zutest::AdjustRequest;
using zutest::sameBits;
namespace st = zu::status;

// P(max <= q) straight from ComputeP, for comparing with what the records received.
double cumulative(AdjustInstance& instance, double q, std::int32_t method, std::int32_t index) {
  double p = 0.0;
  EXPECT_EQ(zutest::runTrapping([&] { p = zu::ComputeP(instance.handle(), q, method, index); }), 0u);
  return p;
}

TEST(ComputeAtLevel, BeforeComputeChangesNothing) {
  AdjustInstance instance(AdjustRequest{});
  ASSERT_TRUE(instance.ok());
  EXPECT_EQ(instance.computeAtLevel(), st::kFailed);
  EXPECT_TRUE(instance.printed(st::kNotComputed));
  EXPECT_EQ(instance.state()->adjustedP, nullptr);
  EXPECT_TRUE(zu::isMissing(instance.state()->criticalValue));
  EXPECT_EQ(instance.results()[0].estimate, 0.0);  // untouched caller record
}

TEST(ComputeAtLevel, RecordsFollowTheStatisticsAndProbabilities) {
  for (std::int32_t method : {-6, -1, -2}) {
    AdjustRequest r;
    r.k = 4;
    r.method = method;
    r.estimates = {10.0, 7.5, 7.0, 3.0};
    r.covariance = {1.0, 0.2, 1.5, 0.1, 0.3, 2.0, 0.0, 0.1, 0.2, 1.2};
    r.scale = 1.5;
    AdjustInstance instance(r);
    ASSERT_TRUE(instance.ok());
    ASSERT_EQ(instance.compute(), st::kOk);
    ASSERT_EQ(instance.computeAtLevel(), st::kOk);
    ASSERT_EQ(instance.trap(), 0u);
    const zu::ComparisonState* state = instance.state();
    const double q = state->criticalValue;
    ASSERT_FALSE(zu::isMissing(q));
    ASSERT_NE(state->adjustedP, nullptr);
    const ZuResultRecord* records = instance.results();
    for (int c = 0; c < 6; ++c) {
      const ZuResultRecord& rec = records[c];
      EXPECT_EQ(rec.selected, 1);
      // t = estimate / standard error; the statistic is |t| for both sides.
      EXPECT_EQ(rec.t, rec.estimate / rec.stderror);
      const double p = 1.0 - cumulative(instance, std::fabs(rec.t), method, c);
      EXPECT_NEAR(rec.adjustedP, p, 1e-15) << "method " << method << " comparison " << c;
      EXPECT_NEAR(state->adjustedP[c], p, 1e-15);
      EXPECT_GT(rec.adjustedP, 0.0);
      EXPECT_LE(rec.adjustedP, 1.0);  // Bonferroni caps at 1
      EXPECT_EQ(rec.lower, rec.estimate - q * rec.stderror);
      EXPECT_EQ(rec.upper, rec.estimate + q * rec.stderror);
    }
    // Estimate of (0, 3) = 7, standard error sqrt(1 + 1.2 - 0) * 1.5.
    EXPECT_EQ(records[2].estimate, 7.0);
    EXPECT_NEAR(records[2].stderror, std::sqrt(2.2) * 1.5, 1e-15);
  }
}

TEST(ComputeAtLevel, VersusControlReadsMeanMinusControl) {
  for (std::int32_t type : {-2, -3, -4}) {
    AdjustRequest r;
    r.type = type;
    r.control = 1;
    r.estimates = {4.0, 1.0, -2.0};
    AdjustInstance instance(r);
    ASSERT_EQ(instance.compute(), st::kOk);
    ASSERT_EQ(instance.computeAtLevel(), st::kOk);
    const ZuResultRecord* records = instance.results();
    EXPECT_EQ(records[0].estimate, 3.0) << type;   // mean 0 - control
    EXPECT_EQ(records[1].estimate, -3.0) << type;  // mean 2 - control
    EXPECT_EQ(records[0].t, 3.0 / std::sqrt(2.0));
    EXPECT_EQ(records[1].t, -3.0 / std::sqrt(2.0));
    EXPECT_LT(records[0].lower, records[0].upper);
  }
}

TEST(ComputeAtLevel, ZeroStandardErrorGivesLetterMissingValues) {
  AdjustRequest r;
  r.scale = 0.0;
  r.estimates = {2.0, 1.0, 2.0};
  AdjustInstance instance(r);
  ASSERT_EQ(instance.compute(), st::kOk);
  ASSERT_EQ(instance.computeAtLevel(), st::kOk);
  ASSERT_EQ(instance.trap(), 0u);
  const ZuResultRecord* records = instance.results();
  // (0,1): +1 -> I; (0,2): 0 -> plain missing; (1,2): -1 -> M.
  EXPECT_TRUE(sameBits(records[0].t, zu::SpecialMissing('I')));
  EXPECT_TRUE(sameBits(records[1].t, zu::missingValue()));
  EXPECT_TRUE(sameBits(records[2].t, zu::SpecialMissing('M')));
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(records[c].stderror, 0.0);
    EXPECT_EQ(records[c].selected, 0);  // a missing t clears the flag
    EXPECT_EQ(records[c].lower, records[c].estimate);
    EXPECT_EQ(records[c].upper, records[c].estimate);
  }
}

TEST(ComputeAtLevel, UnselectedComparisonIsMissingThroughout) {
  AdjustRequest r;
  r.estimates = {2.0, 1.0, 0.0};
  r.mask = {0, 1, 0};
  AdjustInstance instance(r);
  ASSERT_EQ(instance.compute(), st::kOk);
  ASSERT_EQ(instance.computeAtLevel(), st::kOk);
  const ZuResultRecord& rec = instance.results()[1];
  EXPECT_EQ(rec.selected, 0);
  for (double v : {rec.t, rec.estimate, rec.adjustedP, rec.lower, rec.upper}) EXPECT_TRUE(zu::isMissing(v));
  EXPECT_TRUE(zu::isMissing(instance.state()->adjustedP[1]));
  EXPECT_FALSE(zu::isMissing(instance.state()->adjustedP[0]));
  EXPECT_EQ(instance.results()[0].selected, 1);
}

TEST(ComputeAtLevel, MissingCriticalValueLeavesLimitsMissing) {
  // Simulation has no closed-form critical value and no simulated maxima before a run.
  AdjustRequest r;
  r.method = -5;
  r.estimates = {2.0, 1.0, 0.0};
  AdjustInstance instance(r);
  ASSERT_TRUE(instance.ok());
  ASSERT_EQ(instance.compute(), st::kOk);
  ASSERT_EQ(instance.computeAtLevel(), st::kOk);
  ASSERT_EQ(instance.trap(), 0u);
  EXPECT_TRUE(zu::isMissing(instance.state()->criticalValue));
  const ZuResultRecord& rec = instance.results()[0];
  EXPECT_EQ(rec.t, 1.0 / std::sqrt(2.0));
  EXPECT_TRUE(zu::isMissing(rec.lower));
  EXPECT_TRUE(zu::isMissing(rec.upper));
  EXPECT_TRUE(zu::isMissing(rec.adjustedP));
}

TEST(ComputeAtLevel, PerComparisonCriticalValues) {
  AdjustRequest r;
  r.estimates = {2.0, 1.0, 0.0};
  r.comparisonDf = {5.0, 50.0, zu::missingValue()};
  AdjustInstance instance(r);
  ASSERT_EQ(instance.compute(), st::kOk);
  ASSERT_EQ(instance.computeAtLevel(), st::kOk);
  const zu::ComparisonState* state = instance.state();
  ASSERT_NE(state->comparisonCriticalValues, nullptr);
  const double* q = state->comparisonCriticalValues;
  // Fewer degrees of freedom, wider limits.
  EXPECT_GT(q[0], q[1]);
  EXPECT_GT(q[1], q[2]);
  for (int c = 0; c < 3; ++c) {
    const ZuResultRecord& rec = instance.results()[c];
    EXPECT_EQ(rec.upper, rec.estimate + q[c] * rec.stderror);
  }
}

TEST(ComputeAtLevel, FailedComputeGivesMissingRecordsButOtherComparisonsFilled) {
  AdjustRequest r;
  r.type = -2;
  r.control = -1;
  AdjustInstance instance(r);
  EXPECT_EQ(instance.compute(), st::kNotEstimable);
  EXPECT_EQ(instance.computeAtLevel(), st::kOk);
  EXPECT_EQ(instance.trap(), 0u);
  for (int c = 0; c < 2; ++c) {
    EXPECT_TRUE(zu::isMissing(instance.results()[c].t));
    EXPECT_TRUE(zu::isMissing(instance.state()->adjustedP[c]));
  }
  // A missing variance: the complete comparison is still adjusted at the level.
  AdjustRequest m;
  m.estimates = {3, 1, 0};
  m.covariance = {1, 0, 1, 0, 0, zu::missingValue()};
  AdjustInstance missing(m);
  EXPECT_EQ(missing.compute(), st::kNotEstimable);
  EXPECT_EQ(missing.computeAtLevel(), st::kOk);
  EXPECT_EQ(missing.trap(), 0u);
  // structure -1: every record's adjusted p-value and t are missing.
  EXPECT_TRUE(zu::isMissing(missing.results()[0].adjustedP));
  EXPECT_EQ(missing.results()[0].estimate, 2.0);
}

TEST(ComputeAtLevel, OutOfMemory) {
  AdjustRequest r;
  r.estimates = {2.0, 1.0, 0.0};
  AdjustInstance instance(r);
  ASSERT_EQ(instance.compute(), st::kOk);
  zuhost::failPoolAllocation(instance.state()->workPool, 1);
  EXPECT_EQ(instance.computeAtLevel(), st::kOutOfMemory);
  zuhost::clearAllocationFaults();
  EXPECT_TRUE(instance.printed(st::kOutOfMemory));
  EXPECT_EQ(instance.computeAtLevel(), st::kOk);
}

TEST(RefillRecords, RebuildsFromStoredValues) {
  AdjustRequest r;
  r.type = -2;
  r.estimates = {1.0, 4.0, 0.0};
  AdjustInstance instance(r);
  ASSERT_EQ(instance.compute(), st::kOk);
  ASSERT_EQ(instance.computeAtLevel(), st::kOk);
  zu::ComparisonState* state = instance.state();
  ZuResultRecord* records = instance.results();
  // Put the records back into the statistic's orientation and give cumulative probabilities.
  for (int c = 0; c < 2; ++c) records[c].estimate = -records[c].estimate;
  state->adjustedP[0] = 0.9;
  state->adjustedP[1] = zu::missingValue();
  ASSERT_EQ(zutest::runTrapping([&] { zu::RefillRecords(instance.handle()); }), 0u);
  EXPECT_EQ(records[0].estimate, 3.0);
  EXPECT_NEAR(records[0].adjustedP, 0.1, 1e-15);
  EXPECT_EQ(state->adjustedP[0], 0.9);  // not turned into a p-value here
  EXPECT_TRUE(zu::isMissing(records[1].adjustedP));
  EXPECT_EQ(records[1].estimate, -1.0);
}

}  // namespace
