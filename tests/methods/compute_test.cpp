// Critical values and probabilities of the family's maximum statistic by method.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "method_fixture.h"
#include "frame/host_access.h"
#include "methods/compute_p.h"
#include "methods/compute_q.h"
#include "support/trapping.h"
#include "zuvarta/common.h"

namespace {

using zutest::MethodInstance;
using zutest::MethodRequest;
using zutest::oneWayCovariance;

const double kMissing = zu::missingValue();

MethodRequest family(int type, int k, char sidedness, double df, int control = 0) {
  MethodRequest r;
  r.k = k;
  r.type = type;
  r.control = control;
  r.sidedness = sidedness;
  r.df = df;
  r.covariance = oneWayCovariance(std::vector<double>(static_cast<std::size_t>(k), 1.0), 1.0);
  return r;
}

double Q(MethodInstance& inst, double alpha, int method, int index = -1) {
  double q = kMissing;
  EXPECT_EQ(zutest::runTrapping([&] { q = zu::ComputeQ(inst.handle(), alpha, method, index); }), 0u);
  return q;
}

double P(MethodInstance& inst, double q, int method, int index = -1) {
  double p = kMissing;
  EXPECT_EQ(zutest::runTrapping([&] { p = zu::ComputeP(inst.handle(), q, method, index); }), 0u);
  return p;
}

struct ReferenceRow {
  int method;
  char sides;
  int m;
  double nu;
  double alpha;
  double q;
};

std::vector<ReferenceRow> readCriticalValues() {
  std::vector<ReferenceRow> rows;
  std::ifstream in(std::string(ZU_SOURCE_DIR) + "/data/reference/methods_critical_values.csv");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line[0] == 'm') continue;
    std::stringstream s(line);
    std::string f[6];
    for (auto& x : f) std::getline(s, x, ',');
    rows.push_back({std::stoi(f[0]), f[1][0], std::stoi(f[2]), f[3] == "inf" ? kMissing : std::stod(f[3]),
                    std::stod(f[4]), std::stod(f[5])});
  }
  return rows;
}

// The family of m single means, so that every m and sidedness is reachable; Scheffe's r = m.
TEST(ComputeQ, ClosedFormMethodsAgainstTheReference) {
  const auto rows = readCriticalValues();
  ASSERT_EQ(rows.size(), 252u);
  double worst = 0.0;
  const ReferenceRow* worstRow = nullptr;
  for (const auto& row : rows) {
    MethodInstance inst(family(-6, row.m, row.sides, row.nu));
    ASSERT_TRUE(inst.ok());
    inst.state()->rank = row.m;  // Scheffe's r
    const double q = Q(inst, row.alpha, row.method);
    ASSERT_FALSE(std::isnan(q)) << row.method << " " << row.sides << " " << row.m;
    const double error = std::fabs(q / row.q - 1.0);
    if (error > worst) {
      worst = error;
      worstRow = &row;
    }
    EXPECT_LT(error, 1e-12) << "method " << row.method << " sides " << row.sides << " m " << row.m << " nu "
                           << row.nu << " alpha " << row.alpha;
  }
  std::printf("closed-form critical values: worst relative error %.3g (method %d, m %d, alpha %g)\n", worst,
              worstRow ? worstRow->method : 0, worstRow ? worstRow->m : 0, worstRow ? worstRow->alpha : 0.0);
}

// P(Q(alpha)) = 1 - alpha for the methods with an inverse in closed form, over k, nu and alpha.
TEST(ComputeQ, ProbabilityOfTheCriticalValueIsOneMinusAlpha) {
  double worst = 0.0;
  for (int type : {-1, -2, -6}) {
    for (char sides : {'B', 'U'}) {
      if (type == -1 && sides == 'U') continue;
      for (int k : {2, 3, 5, 12}) {
        for (double nu : {kMissing, 2.0, 7.0, 40.0, 3e9}) {
          MethodInstance inst(family(type, k, sides, nu));
          ASSERT_TRUE(inst.ok());
          for (double alpha : {0.001, 0.01, 0.05, 0.2, 0.5}) {
            for (int method : {-6, -1, -2, -4}) {
              const double q = Q(inst, alpha, method);
              const double p = P(inst, q, method);
              ASSERT_FALSE(std::isnan(p)) << "type " << type << " k " << k << " method " << method;
              worst = std::fmax(worst, std::fabs(p - (1.0 - alpha)));
              EXPECT_NEAR(p, 1.0 - alpha, 1e-10)
                  << "type " << type << " sides " << sides << " k " << k << " nu " << nu << " method " << method;
            }
          }
        }
      }
    }
  }
  std::printf("round trip P(Q(alpha)) of methods -6, -1, -2, -4: worst |P - (1 - alpha)| %.3g\n", worst);
}

TEST(ComputeQ, EdgeCases) {
  MethodInstance one(family(-6, 1, 'B', kMissing));
  ASSERT_TRUE(one.ok());
  EXPECT_NEAR(Q(one, 0.05, -6), 1.959963984540054, 1e-12);
  EXPECT_EQ(Q(one, 0.05, -1), Q(one, 0.05, -6));
  EXPECT_EQ(Q(one, 0.05, -2), Q(one, 0.05, -6));
  EXPECT_EQ(Q(one, 0.05, 0), Q(one, 0.05, -6));
  EXPECT_TRUE(zu::isMissing(Q(one, 0.0, -6)));
  EXPECT_TRUE(zu::isMissing(Q(one, 1.0, -6)));
  EXPECT_TRUE(zu::isMissing(Q(one, kMissing, -6)));
  EXPECT_TRUE(zu::isMissing(Q(one, kMissing, -2)));
  EXPECT_TRUE(zu::isMissing(Q(one, 0.05, -5)));
  EXPECT_TRUE(zu::isMissing(Q(one, 0.05, 1)));
  EXPECT_TRUE(zu::isMissing(Q(one, 0.05, -7)));
  // Scheffe with no rank and a single estimable mean: r = 0.
  EXPECT_TRUE(zu::isMissing(Q(one, 0.05, -4)));

  MethodInstance upper(family(-6, 1, 'U', kMissing));
  ASSERT_TRUE(upper.ok());
  EXPECT_NEAR(Q(upper, 0.05, -6), 1.6448536269514722, 1e-12);
  EXPECT_NEAR(Q(upper, 0.7, -6), -0.5244005127080407, 1e-12);
  MethodInstance upperFinite(family(-6, 1, 'U', 9.0));
  ASSERT_TRUE(upperFinite.ok());
  EXPECT_LT(Q(upperFinite, 0.7, -6), 0.0);
  EXPECT_NEAR(P(upperFinite, Q(upperFinite, 0.7, -6), -6), 0.3, 1e-10);

  // Exact method of single means with two of them; huge nu reads as infinite.
  MethodInstance two(family(-6, 2, 'B', 3e9));
  MethodInstance twoInfinite(family(-6, 2, 'B', kMissing));
  ASSERT_TRUE(two.ok() && twoInfinite.ok());
  EXPECT_TRUE(zu::isMissing(Q(two, 0.05, 0)));
  for (int method : {-6, -1, -2, -4}) EXPECT_EQ(Q(two, 0.05, method), Q(twoInfinite, 0.05, method));

  // Once the family is marked not estimable every method gives missing.
  two.state()->structure = -1;
  for (int method : {0, -1, -2, -3, -4, -5, -6}) EXPECT_TRUE(zu::isMissing(Q(two, 0.05, method)));
}

TEST(ComputeQ, PerComparisonDegreesOfFreedom) {
  MethodRequest r = family(-6, 4, 'B', 10.0);
  r.comparisonDf = {5.0, 0.0, kMissing, -3.0};
  MethodInstance inst(r);
  MethodInstance common(family(-6, 4, 'B', 10.0));
  MethodInstance five(family(-6, 4, 'B', 5.0));
  MethodInstance infinite(family(-6, 4, 'B', kMissing));
  ASSERT_TRUE(inst.ok() && common.ok() && five.ok() && infinite.ok());
  EXPECT_EQ(Q(inst, 0.05, -1, 0), Q(five, 0.05, -1));
  EXPECT_EQ(Q(inst, 0.05, -1, 1), Q(common, 0.05, -1));      // entry <= 0: the common value
  EXPECT_EQ(Q(inst, 0.05, -1, 2), Q(infinite, 0.05, -1));    // missing entry: infinite
  EXPECT_EQ(Q(inst, 0.05, -1, 3), Q(common, 0.05, -1));
  EXPECT_EQ(Q(inst, 0.05, -1, -1), Q(common, 0.05, -1));     // the family: the common value
  EXPECT_EQ(P(inst, 2.5, -6, 0), P(five, 2.5, -6));
  EXPECT_EQ(P(inst, 2.5, -6, 2), P(infinite, 2.5, -6));
}

TEST(ComputeP, MissingAndSymmetricValues) {
  MethodInstance inst(family(-1, 4, 'B', 12.0));
  ASSERT_TRUE(inst.ok());
  for (int method : {0, -1, -2, -3, -4, -5, -6}) {
    EXPECT_TRUE(zu::isMissing(P(inst, kMissing, method))) << method;
    const double a = P(inst, -2.0, method);
    const double b = P(inst, 2.0, method);
    EXPECT_TRUE((std::isnan(a) && std::isnan(b)) || a == b) << method;
  }
  EXPECT_TRUE(zu::isMissing(P(inst, 2.0, 3)));
}

TEST(ComputeP, BonferroniIsClampedAtZero) {
  // 300 means, 44850 pairs: 1 - m(1 - cp1) is hugely negative at small values.
  MethodInstance inst(family(-1, 300, 'B', 20.0));
  ASSERT_TRUE(inst.ok());
  for (double q : {0.0, 0.5, 2.0, 4.0}) EXPECT_EQ(P(inst, q, -1), 0.0) << q;
  const double high = P(inst, 8.0, -1);
  EXPECT_GT(high, 0.0);
  EXPECT_LE(high, 1.0);
}

TEST(ComputeP, SingleComparisonValues) {
  MethodInstance normal(family(-6, 1, 'B', kMissing));
  ASSERT_TRUE(normal.ok());
  EXPECT_NEAR(P(normal, 1.96, -6), 0.9500042097035591, 1e-13);
  EXPECT_EQ(P(normal, 1.96, 0), P(normal, 1.96, -6));
  MethodInstance upper(family(-6, 3, 'U', 8.0));
  ASSERT_TRUE(upper.ok());
  // One-sided Scheffe and maximum modulus below zero are exactly 0.
  EXPECT_EQ(P(upper, -0.25, -4), 0.0);
  EXPECT_EQ(P(upper, -0.25, -3), 0.0);
  // Exact method of three single means: missing (no critical value to fall back on).
  EXPECT_TRUE(zu::isMissing(P(upper, 1.0, 0)));
}

TEST(ComputeP, StepDownNeedsEveryComparison) {
  MethodRequest r = family(-1, 4, 'B', 12.0);
  r.stepDown = 1;
  // A missing variance leaves the comparisons of mean 2 without a standard error.
  r.covariance[zu::packedIndex(2, 2)] = zu::missingValue();
  MethodInstance inst(r);
  ASSERT_TRUE(inst.ok());
  for (int method : {0, -1, -2, -3, -4, -5, -6}) EXPECT_TRUE(zu::isMissing(P(inst, 2.0, method))) << method;
  inst.state()->request.stepDown = 0;
  EXPECT_FALSE(std::isnan(P(inst, 2.0, -1)));
}

TEST(ComputeP, SimulatedMaxima) {
  MethodInstance inst(family(-1, 3, 'B', 12.0));
  ASSERT_TRUE(inst.ok());
  zu::ComparisonState* s = inst.state();
  EXPECT_TRUE(zu::isMissing(P(inst, 2.0, -5)));  // no maxima
  double* maxima = zu::poolAllocArray<double>(s->instancePool, 10);
  for (int i = 0; i < 10; ++i) maxima[i] = 1.0 + 0.25 * i;  // 1.0 .. 3.25
  s->simulatedMaxima = maxima;
  s->sampleSizeInUse = 10.0;
  s->blockSizeInUse = 315158;
  EXPECT_EQ(P(inst, 0.5, -5), 0.0);
  EXPECT_EQ(P(inst, 4.0, -5), 1.0);
  EXPECT_EQ(P(inst, 2.0, -5), 0.5);   // 1.0, 1.25, ..., 2.0
  EXPECT_EQ(P(inst, -2.0, -5), 0.5);  // both sides: |q|
  // A run in several blocks keeps one block: count over the b stored values.
  s->sampleSizeInUse = 1000.0;
  s->blockSizeInUse = 4;
  EXPECT_EQ(P(inst, 1.6, -5), 0.75);
  // With the control variate: 1 - alpha - (A - B)/N against the exact critical value Xc, here
  // of a single mean with infinite degrees of freedom (Xc = 1.959964).
  MethodInstance single(family(-6, 1, 'B', kMissing));
  ASSERT_TRUE(single.ok());
  zu::ComparisonState* t = single.state();
  double* companions = zu::poolAllocArray<double>(t->instancePool, 10);
  double* own = zu::poolAllocArray<double>(t->instancePool, 10);
  for (int i = 0; i < 10; ++i) {
    own[i] = 1.0 + 0.25 * i;
    companions[i] = 1.5 + 0.1 * i;  // all below Xc = 1.96 except i >= 5
  }
  t->simulatedMaxima = own;
  t->companionMaxima = companions;
  t->sampleSizeInUse = 10.0;
  t->controlVariateInUse = 1;
  t->request.alpha = 0.05;
  // x = 2.0: A = #{S > 2, Y <= Xc} = #{i >= 5 with i <= 4} = 0; B = #{S <= 2, Y > Xc} = 0.
  EXPECT_NEAR(P(single, 2.0, -5), 0.95, 1e-15);
  // x = 1.4: A = #{i >= 2, i <= 4} = 3, B = 0 -> 0.95 - 0.3.
  EXPECT_NEAR(P(single, 1.4, -5), 0.65, 1e-15);
  companions[0] = 3.0;  // now B = 1 at x = 1.4
  EXPECT_NEAR(P(single, 1.4, -5), 0.75, 1e-15);
}

}  // namespace
