// probabilityRootFind and findCriticalValue on distribution functions with known
// quantiles: start rules, bracketing, secant steps, target kinds and every failure rule.
#include <gtest/gtest.h>

#include <cmath>

#include "dist/normal.h"
#include "dist/root_find.h"
#include "support/trapping.h"
#include "zuvarta/common.h"

namespace {

// A distribution "record" for the callbacks: the cdf, the start and a call counter.
struct Cdf {
  double (*cdf)(double) = nullptr;
  double start = 1.0;
  double up = 1.5;
  double down = 0.5;
  double probability = 0.0;  // the probability field
  int evaluations = 0;
  int failAt = -1;
  bool logScale = false;     // report log P (target kinds 1 and 2)
};

int startCallback(zu::RootFindRequest* r) {
  const Cdf& d = *static_cast<Cdf*>(r->distribution);
  r->x0 = d.start;
  r->upFactor = d.up;
  r->downFactor = d.down;
  return 0;
}

int failingStart(zu::RootFindRequest*) { return 1; }

int evaluateCallback(zu::RootFindRequest* r) {
  Cdf& d = *static_cast<Cdf*>(r->distribution);
  ++d.evaluations;
  if (d.evaluations == d.failAt) return 1;
  const double p = d.cdf(r->trial);
  d.probability = d.logScale ? std::log(p) : p;
  return 0;
}

double normal(double x) { return zu::normalCdf(x); }
double logistic(double x) { return 1.0 / (1.0 + std::exp(-x)); }
double halfNormal(double x) { return 0.5 * zu::normalCdf(x); }  // never above 1/2
double steps(double x) { return x < 1.0 ? 0.2 : (x < 2.0 ? 0.6 : 0.9); }
// Exponential distribution function for x > 0 (a geometric search never leaves x > 0).
double exponential(double x) { return x > 0.0 ? -std::expm1(-x) : 0.0; }

zu::RootFindRequest request(Cdf& d, std::int32_t interpolation, double tolerance, double target) {
  zu::RootFindRequest r{};
  d.probability = target;
  r.targetKind = zu::kTargetProbability;
  r.interpolation = interpolation;
  r.probabilityTolerance = tolerance;
  r.bracketTolerance = 1e-10;
  r.probability = &d.probability;
  r.lowerBound = -1.7976931348623157e308;
  r.distribution = &d;
  r.start = startCallback;
  r.evaluate = evaluateCallback;
  return r;
}

}  // namespace

TEST(ProbabilityRootFind, NormalQuantileGeometric) {
  // A worked example: target 0.975, start 1, factors 1.5 and 0.5, geometric, tolerance 1e-5.
  Cdf d;
  d.cdf = normal;
  zu::RootFindRequest r = request(d, zu::kInterpolateGeometric, 1e-5, 0.975);
  int status = -1;
  ASSERT_EQ(zutest::runTrapping([&] { status = zu::probabilityRootFind(&r); }), 0u);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(r.detail, zu::kRootDetailSuccess);
  // The tolerance allows |P - t| < 1e-5 t, i.e. |x - 1.959964| < 1e-5 * 0.975 / phi(1.96).
  EXPECT_NEAR(r.trial, 1.959963984540054, 1e-5 * 0.975 / 0.05844094433345147);
  EXPECT_NEAR(zu::normalCdf(r.trial), 0.975, 1e-5 * 0.975);
  EXPECT_DOUBLE_EQ(r.target, 0.975);
  EXPECT_NEAR(r.transformedTarget, std::log(0.975 / 0.025), 1e-14);
  std::printf("normal 0.975 geometric: x = %.10f after %d evaluations\n", r.trial, d.evaluations);
}

TEST(ProbabilityRootFind, ToleranceFloorGivesEightDigitQuantiles) {
  // Tolerance 0 is raised to 1.053671212772351e-8.
  Cdf d;
  d.cdf = normal;
  zu::RootFindRequest r = request(d, zu::kInterpolateGeometric, 0.0, 0.975);
  int status = -1;
  ASSERT_EQ(zutest::runTrapping([&] { status = zu::probabilityRootFind(&r); }), 0u);
  ASSERT_EQ(status, 0);
  EXPECT_DOUBLE_EQ(r.probabilityTolerance, 1.053671212772351e-8);
  EXPECT_NEAR(r.trial, 1.959963984540054, 1.1e-8 / 0.0584);
}

TEST(ProbabilityRootFind, LinearSearchFindsNegativeRootsAndExactZero) {
  // Linear interpolation starts with P(0): logistic(0) = 1/2. Target 0.2: x0 becomes -|x0| and
  // the factors are exchanged; the root is log(1/4).
  Cdf d;
  d.cdf = logistic;
  d.start = 0.7;
  zu::RootFindRequest r = request(d, zu::kInterpolateLinear, 1e-8, 0.2);
  int status = -1;
  ASSERT_EQ(zutest::runTrapping([&] { status = zu::probabilityRootFind(&r); }), 0u);
  ASSERT_EQ(status, 0);
  EXPECT_NEAR(r.trial, std::log(0.25), 1e-7);
  EXPECT_LT(r.x0, 0.0);
  EXPECT_DOUBLE_EQ(r.upFactor, 0.5);    // exchanged
  EXPECT_DOUBLE_EQ(r.downFactor, 1.5);
  // Target 0.9: positive root log 9.
  Cdf e;
  e.cdf = logistic;
  zu::RootFindRequest s = request(e, zu::kInterpolateLinear, 1e-8, 0.9);
  ASSERT_EQ(zutest::runTrapping([&] { status = zu::probabilityRootFind(&s); }), 0u);
  ASSERT_EQ(status, 0);
  EXPECT_NEAR(s.trial, std::log(9.0), 1e-7);
  // Target P(0) itself: the root is 0 after one evaluation.
  Cdf f;
  f.cdf = logistic;
  zu::RootFindRequest t = request(f, zu::kInterpolateLinear, 1e-5, 0.5);
  ASSERT_EQ(zutest::runTrapping([&] { status = zu::probabilityRootFind(&t); }), 0u);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(t.trial, 0.0);
  EXPECT_EQ(f.evaluations, 1);
}

TEST(ProbabilityRootFind, DownwardBracketing) {
  // Start far above the root: the search multiplies by the down factor.
  Cdf d;
  d.cdf = exponential;
  d.start = 40.0;
  zu::RootFindRequest r = request(d, zu::kInterpolateGeometric, 1e-8, 0.5);
  int status = -1;
  ASSERT_EQ(zutest::runTrapping([&] { status = zu::probabilityRootFind(&r); }), 0u);
  ASSERT_EQ(status, 0);
  EXPECT_NEAR(r.trial, std::log(2.0), 2e-8);
  // The recorded bracket ends straddle the target.
  EXPECT_LE((r.transformed1 - r.transformedTarget) * (r.transformed2 - r.transformedTarget), 0.0);
}

TEST(ProbabilityRootFind, LogProbabilityTargets) {
  // Kind 1: target log 0.975 on the logit scale of e^l; kind 2: -log(-l).
  for (std::int32_t kind : {zu::kTargetLogProbability, zu::kTargetLogProbabilityLogLog}) {
    Cdf d;
    d.cdf = normal;
    d.logScale = true;
    zu::RootFindRequest r = request(d, zu::kInterpolateGeometric, 1e-9, std::log(0.975));
    r.targetKind = kind;
    int status = -1;
    ASSERT_EQ(zutest::runTrapping([&] { status = zu::probabilityRootFind(&r); }), 0u);
    ASSERT_EQ(status, 0) << kind;
    EXPECT_NEAR(r.trial, 1.959963984540054, 1e-6) << kind;
  }
}

TEST(ProbabilityRootFind, FailureRules) {
  int status = -1;
  // Missing target: start rejected.
  Cdf a;
  a.cdf = normal;
  zu::RootFindRequest r1 = request(a, zu::kInterpolateGeometric, 1e-5, zu::missingValue());
  ASSERT_EQ(zutest::runTrapping([&] { status = zu::probabilityRootFind(&r1); }), 0u);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(r1.detail, zu::kRootDetailStartRejected);
  EXPECT_EQ(a.evaluations, 0);
  // Start below the lower bound.
  Cdf b;
  b.cdf = normal;
  b.start = -1.0;
  zu::RootFindRequest r2 = request(b, zu::kInterpolateGeometric, 1e-5, 0.9);
  r2.lowerBound = 0.0;
  ASSERT_EQ(zutest::runTrapping([&] { status = zu::probabilityRootFind(&r2); }), 0u);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(r2.detail, zu::kRootDetailStartRejected);
  // A target the distribution never reaches: 70 bracketing steps, detail 1.
  Cdf c;
  c.cdf = halfNormal;
  zu::RootFindRequest r3 = request(c, zu::kInterpolateGeometric, 1e-5, 0.9);
  ASSERT_EQ(zutest::runTrapping([&] { status = zu::probabilityRootFind(&r3); }), 0u);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(r3.detail, zu::kRootDetailLimit);
  EXPECT_EQ(c.evaluations, 71);  // the start and 70 steps
  // Evaluation callback failure.
  Cdf e;
  e.cdf = normal;
  e.failAt = 3;
  zu::RootFindRequest r4 = request(e, zu::kInterpolateGeometric, 1e-8, 0.975);
  ASSERT_EQ(zutest::runTrapping([&] { status = zu::probabilityRootFind(&r4); }), 0u);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(e.evaluations, 3);
  // Start callback failure.
  Cdf f;
  f.cdf = normal;
  zu::RootFindRequest r5 = request(f, zu::kInterpolateGeometric, 1e-5, 0.975);
  r5.start = failingStart;
  ASSERT_EQ(zutest::runTrapping([&] { status = zu::probabilityRootFind(&r5); }), 0u);
  EXPECT_EQ(status, 1);
  // A step function: the secant meets equal probabilities at both ends and fails (the target
  // lies in a jump).
  Cdf g;
  g.cdf = steps;
  g.start = 0.5;
  g.up = 1.3;
  zu::RootFindRequest r6 = request(g, zu::kInterpolateGeometric, 1e-5, 0.7);
  ASSERT_EQ(zutest::runTrapping([&] { status = zu::probabilityRootFind(&r6); }), 0u);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(r6.detail, zu::kRootDetailLimit);
  // findCriticalValue writes the missing value on failure.
  Cdf h;
  h.cdf = halfNormal;
  h.probability = 0.9;
  double root = 0.0;
  ASSERT_EQ(zutest::runTrapping([&] {
              status = zu::findCriticalValue(&h, &h.probability, zu::kInterpolateGeometric, 1e-5, 1e-10, 0.0,
                                             startCallback, evaluateCallback, &root);
            }),
            0u);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(zu::isMissing(root));
}

TEST(FindCriticalValue, NormalQuantileSuccess) {
  Cdf d;
  d.cdf = normal;
  d.probability = 0.995;
  double root = 0.0;
  int status = -1;
  ASSERT_EQ(zutest::runTrapping([&] {
              status = zu::findCriticalValue(&d, &d.probability, zu::kInterpolateGeometric, 1e-5, 1e-10, 0.0,
                                             startCallback, evaluateCallback, &root);
            }),
            0u);
  ASSERT_EQ(status, 0);
  EXPECT_NEAR(zu::normalCdf(root), 0.995, 1e-5 * 0.995);
}
