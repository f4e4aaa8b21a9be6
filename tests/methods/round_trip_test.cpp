// ComputeP(ComputeQ(alpha)) = 1 - alpha for every method with a critical value (exact method of
// each comparison type, Bonferroni, Sidak, studentized maximum modulus, Scheffe, unadjusted t),
// over a grid of group counts, degrees of freedom and levels, on unequal group sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "method_fixture.h"
#include "methods/compute_p.h"
#include "methods/compute_q.h"
#include "support/trapping.h"
#include "zuvarta/common.h"

namespace {

using zutest::MethodInstance;
using zutest::MethodRequest;

const double kMissing = zu::missingValue();

// Tolerance of |P(Q(alpha)) - (1 - alpha)|. The closed forms invert exactly up to rounding; the
// maximum-statistic distributions stop their critical-value search at a probability tolerance of
// 1e-5 (1e-4 for the mean deviations), which bounds the round trip.
constexpr double kClosedFormTolerance = 1e-10;
constexpr double kSearchTolerance = 1e-5;
constexpr double kMeanDeviationSearchTolerance = 1e-4;

struct Family {
  int type;
  char sides;
  int method;
  double tolerance;
};

MethodRequest request(const Family& f, int k, double nu) {
  MethodRequest r;
  r.k = k;
  r.type = f.type;
  r.sidedness = f.sides;
  r.df = nu;
  std::vector<double> sizes;
  for (int i = 0; i < k; ++i) sizes.push_back(4.0 + 3.0 * i);  // unequal: 4, 7, 10, ...
  r.covariance = zutest::oneWayCovariance(sizes, 2.5);
  return r;
}

TEST(RoundTrip, ProbabilityAtTheCriticalValueIsOneMinusAlpha) {
  const std::vector<Family> families = {
      {-1, 'B', 0, kSearchTolerance},               // studentized range
      {-2, 'B', 0, kSearchTolerance},               // many-to-one, two-sided
      {-2, 'U', 0, kSearchTolerance},               // many-to-one, one-sided
      {-5, 'B', 0, kMeanDeviationSearchTolerance},  // analysis of means
      {-1, 'B', -1, kClosedFormTolerance},          // Bonferroni
      {-2, 'U', -1, kClosedFormTolerance},
      {-1, 'B', -2, kClosedFormTolerance},          // Sidak
      {-2, 'U', -2, kClosedFormTolerance},
      {-1, 'B', -3, kSearchTolerance},              // studentized maximum modulus
      {-1, 'B', -4, kClosedFormTolerance},          // Scheffe
      {-1, 'B', -6, kClosedFormTolerance},          // unadjusted t
      {-6, 'B', 0, kClosedFormTolerance},           // one single mean: exact is the t
  };
  double worst[2] = {0.0, 0.0};  // closed forms, searched critical values
  for (const Family& f : families) {
    for (int k : {2, 3, 6}) {
      if (f.type == -6 && f.method == 0) k = 1;
      for (double nu : {kMissing, 5.0, 30.0}) {
        MethodInstance inst(request(f, k, nu));
        ASSERT_TRUE(inst.ok());
        for (double alpha : {0.01, 0.05, 0.2}) {
          double q = kMissing, p = kMissing;
          ASSERT_EQ(zutest::runTrapping([&] {
                      q = zu::ComputeQ(inst.handle(), alpha, f.method, -1);
                      p = zu::ComputeP(inst.handle(), q, f.method, -1);
                    }),
                    0u);
          const std::string where = "type " + std::to_string(f.type) + " " + f.sides + " method " +
                                    std::to_string(f.method) + " k " + std::to_string(k) + " nu " +
                                    (std::isnan(nu) ? std::string("inf") : std::to_string(nu)) + " alpha " +
                                    std::to_string(alpha);
          ASSERT_FALSE(std::isnan(q)) << where;
          ASSERT_FALSE(std::isnan(p)) << where;
          EXPECT_NEAR(p, 1.0 - alpha, f.tolerance) << where << " q " << q;
          double& w = worst[f.tolerance == kClosedFormTolerance ? 0 : 1];
          w = std::fmax(w, std::fabs(p - (1.0 - alpha)));
        }
      }
      if (f.type == -6) break;
    }
  }
  std::printf("round trip: closed forms worst %.3g, searched critical values worst %.3g\n", worst[0], worst[1]);
}

}  // namespace

namespace {

// A family with no comparison (two means of variance 0: their difference has no standard error)
// has no maximum statistic: every method gives the missing value instead of probability 1 (which
// read as an adjusted p-value of 0 for a difference that was never tested as a family).
TEST(RoundTrip, FamilyWithoutComparisonsHasNoProbability) {
  for (int type : {-1, -2}) {
    MethodRequest r;
    r.k = 2;
    r.type = type;
    r.df = 10.0;
    r.covariance = {0.0, 0.0, 0.0};
    MethodInstance inst(r);
    ASSERT_TRUE(inst.ok());
    for (int method : {0, -1, -2, -3, -4, -6}) {
      double q = 0.0, p = 0.0;
      ASSERT_EQ(zutest::runTrapping([&] {
                  q = zu::ComputeQ(inst.handle(), 0.05, method, -1);
                  p = zu::ComputeP(inst.handle(), 1.0, method, -1);
                }),
                0u);
      EXPECT_TRUE(std::isnan(q)) << "type " << type << " method " << method;
      EXPECT_TRUE(std::isnan(p)) << "type " << type << " method " << method;
    }
  }
}

}  // namespace
