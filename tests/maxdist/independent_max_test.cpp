// independentMaxDistribution: the edge cases, closed forms (erf products and
// the t distribution), the mpmath table (family 'smm'), studentized maximum modulus points,
// validation failures and a robustness grid in the trapping environment.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "dist/f_t.h"
#include "dist/normal.h"
#include "maxdist/maxdist_fixture.h"
#include "maxdist/maxdist_reference.h"
#include "zuvarta/common.h"

using maxdisttest::Call;
using maxdisttest::Independent;

namespace {

const double kInf = zu::missingValue();

double densityAt(double nu, const std::vector<double>& s, const std::vector<double>& m, double c) {
  const double h = 1e-3 * std::fmax(std::fabs(c), 0.1);
  Independent lo(nu, s, m), hi(nu, s, m);
  return (hi.probability(c + h).value - lo.probability(c - h).value) / (2.0 * h);
}

}  // namespace

TEST(IndependentMax, SingleStandardStatistic) {
  // sigma = 1, m = 1, infinite nu: P(1.959964) = 0.95 and the 95 % point is 1.959964.
  Independent f(kInf, {1.0}, {1.0});
  const Call p = f.probability(1.959963984540054);
  ASSERT_EQ(p.trap, 0u);
  EXPECT_EQ(p.status, 0);
  EXPECT_NEAR(p.value, 0.95, 1e-15);
  Independent g(kInf, {1.0}, {1.0});
  const Call q = g.critical(0.95);
  ASSERT_EQ(q.trap, 0u);
  ASSERT_EQ(q.status, 0);
  EXPECT_NEAR(q.value, 1.959963984540054, maxdisttest::criticalAllowance(0.95, 1.96, 0.1168818, 1e-15));
}

TEST(IndependentMax, ClosedFormsAtInfiniteNu) {
  // prod erf(c/(sigma sqrt 2))^m, including a non-integral power 2.5.
  Independent f(kInf, {1.0, 2.0}, {2.5, 1.0});
  const Call p = f.probability(2.7);
  ASSERT_EQ(p.status, 0);
  const double expected = std::pow(std::erf(2.7 / std::sqrt(2.0)), 2.5) * std::erf(2.7 / (2.0 * std::sqrt(2.0)));
  EXPECT_NEAR(p.value, expected, 2e-16);
  // The power 2.5 differs from both 2 and 3.
  Independent two(kInf, {1.0, 2.0}, {2.0, 1.0}), three(kInf, {1.0, 2.0}, {3.0, 1.0});
  EXPECT_GT(two.probability(2.7).value, p.value);
  EXPECT_LT(three.probability(2.7).value, p.value);
  // Critical value of k equal statistics: Phi^-1((1 + p^(1/k))/2), within the tolerance.
  for (int k : {1, 3, 10, 100, 200}) {
    Independent g(kInf, {1.0}, {static_cast<double>(k)});
    const Call q = g.critical(0.99);
    ASSERT_EQ(q.status, 0);
    const double exact = zu::normalQuantile(0.5 + 0.5 * std::pow(0.99, 1.0 / k));
    EXPECT_NEAR(q.value, exact, maxdisttest::criticalAllowance(0.99, exact, densityAt(kInf, {1.0}, {double(k)}, exact), 1e-15));
  }
}

TEST(IndependentMax, OneStatisticIsTheTwoSidedT) {
  // m = 1 and sigma = 1 at finite nu: P(|T| <= c) of Student's t (the method's two-sided t).
  double worstTrapezoid = 0.0, worstLaguerre = 0.0;
  for (double nu : {1.0, 2.0, 3.0, 7.0, 30.0, 101.0, 102.0, 500.0, 1e4, 1e6}) {
    for (double c : {0.05, 0.5, 1.0, 2.0, 3.5, 8.0, 40.0}) {
      Independent f(nu, {1.0}, {1.0});
      const Call p = f.probability(c);
      ASSERT_EQ(p.trap, 0u);
      ASSERT_EQ(p.status, 0) << nu << " " << c;
      double exact = 0.0;
      ASSERT_EQ(zu::tTwoSidedProbability(c, nu, exact), 0);
      const double err = std::fabs(p.value - exact);
      if (nu < 102.0) worstTrapezoid = std::fmax(worstTrapezoid, err);
      else worstLaguerre = std::fmax(worstLaguerre, err);
    }
  }
  std::printf("independent, one statistic against the t distribution: trapezoid %.3g, Laguerre %.3g\n",
              worstTrapezoid, worstLaguerre);
  EXPECT_LT(worstTrapezoid, 1e-8);
  EXPECT_LT(worstLaguerre, 1e-8);
}

TEST(IndependentMax, ZeroAndNegativeCriticalValues) {
  for (double nu : {kInf, 10.0}) {
    Independent f(nu, {1.0}, {3.0});
    const Call zero = f.probability(0.0);
    EXPECT_EQ(zero.status, 0);
    EXPECT_EQ(zero.value, 0.0);
    const Call negative = f.probability(-0.5);
    EXPECT_EQ(negative.status, 1);
    EXPECT_TRUE(zu::isMissing(negative.value));
  }
}

TEST(IndependentMax, MissingNuAndHugeNuAreInfinite) {
  Independent a(kInf, {1.0, 3.0}, {2.0, 2.0}), b(3e9, {1.0, 3.0}, {2.0, 2.0});
  const Call pa = a.probability(3.1), pb = b.probability(3.1);
  EXPECT_EQ(pa.status, 0);
  EXPECT_EQ(pb.status, 0);
  EXPECT_EQ(pa.value, pb.value);
  EXPECT_EQ(b.record.infinite, 1);
}

TEST(IndependentMax, FailuresAndConventions) {
  // Target above 0.9999999894632878 (and below the lowest) fails; invalid records fail.
  Independent top(kInf, {1.0}, {2.0});
  const Call t = top.critical(0.99999999);
  EXPECT_EQ(t.status, 1);
  EXPECT_TRUE(zu::isMissing(t.value));
  Independent low(kInf, {1.0}, {2.0});
  EXPECT_EQ(low.critical(1e-9).status, 1);
  std::vector<Independent> bad;
  bad.emplace_back(kInf, std::vector<double>{1e-8}, std::vector<double>{1.0});
  bad.emplace_back(kInf, std::vector<double>{1.0}, std::vector<double>{0.0});
  bad.emplace_back(kInf, std::vector<double>{1.0}, std::vector<double>{-2.0});
  bad.emplace_back(0.0, std::vector<double>{1.0}, std::vector<double>{1.0});
  bad.emplace_back(kInf, std::vector<double>{zu::missingValue()}, std::vector<double>{1.0});
  bad.emplace_back(kInf, std::vector<double>{1.0}, std::vector<double>{1.0});
  bad.back().record.groups = 0;
  for (std::size_t i = 0; i < bad.size(); ++i) {
    bad[i].record.scales = bad[i].scales.data();
    bad[i].record.multiplicities = bad[i].multiplicities.data();
    maxdisttest::expectRefused(bad[i], i);
  }
  // nu in (0, 1): initialises, but a probability request fails with the missing value.
  Independent half(0.5, {1.0}, {1.0});
  const Call h = half.probability(2.0);
  EXPECT_EQ(h.status, 1);
  EXPECT_TRUE(zu::isMissing(h.value));
  // Initialised once; the multiplicities are not truncated (2.5 stays).
  Independent once(20.0, {1.0, 2.0}, {2.5, 1.0});
  const double first = once.probability(3.0).value;
  once.record.nu = 3.0;
  EXPECT_EQ(once.probability(3.0).value, first);
  EXPECT_EQ(once.multiplicities[0], 2.5);
}

TEST(IndependentMax, ProbabilitiesAgainstMpmath) {
  maxdisttest::checkProbabilityRows("smm", "independent",
                                    [](const maxdisttest::Row& row) { return Independent(row.nu, row.a, row.m); });
}

TEST(IndependentMax, CriticalValuesAgainstMpmath) {
  const auto rows = maxdisttest::loadRows("smm", 'q');
  ASSERT_FALSE(rows.empty());
  maxdisttest::Worst absolute, ofAllowance, roundTrip;
  // Includes unequal scales at nu = 1e4 and 1e6, whose first search runs out of the 70 fine
  // bracketing steps and is repeated with the wide factors.
  for (const auto& row : rows) {
    Independent f(row.nu, row.a, row.m);
    const Call c = f.critical(row.p);
    ASSERT_EQ(c.trap, 0u) << row.text;
    ASSERT_EQ(c.status, 0) << row.text;
    const double allowance = maxdisttest::criticalAllowance(row.p, row.c, densityAt(row.nu, row.a, row.m, row.c), 1e-8);
    absolute.add(std::fabs(c.value - row.c), row, c.value);
    ofAllowance.add(std::fabs(c.value - row.c) / allowance, row, c.value);
    Independent g(row.nu, row.a, row.m);
    roundTrip.add(std::fabs(g.probability(c.value).value - row.p) / row.p, row, c.value);
  }
  absolute.print("independent c, |c - c_ref|");
  ofAllowance.print("independent c, error / allowance");
  roundTrip.print("independent c, |P(c) - p| / p");
  EXPECT_LE(ofAllowance.error, 1.0);
  EXPECT_LT(roundTrip.error, 1e-5);
}

TEST(IndependentMax, StudentizedMaximumModulusPoints) {
  // The mpmath quantile rows of the CSV rounded to two decimals, the precision of the printed
  // tables of the studentized maximum modulus |M|_{k, nu}: the module reproduces those digits
  // wherever its own accuracy does not straddle a rounding boundary. A printed table itself is
  // compared entry by entry in published_smm_test.cpp.
  const auto rows = maxdisttest::loadRows("smm", 'q');
  int compared = 0, boundary = 0;
  for (const auto& row : rows) {
    if (row.a.size() != 1 || row.a[0] != 1.0) continue;
    const double printed = std::round(row.c * 100.0) / 100.0;
    Independent f(row.nu, row.a, row.m);
    const Call c = f.critical(row.p);
    ASSERT_EQ(c.status, 0) << row.text;
    const double accuracy =
        maxdisttest::criticalAllowance(row.p, row.c, densityAt(row.nu, row.a, row.m, row.c), 1e-8);
    if (std::fabs(std::fabs(row.c * 100.0 - std::floor(row.c * 100.0)) - 0.5) * 0.01 < accuracy) {
      ++boundary;  // the reference itself lies within the module's accuracy of a boundary
      continue;
    }
    EXPECT_EQ(std::round(c.value * 100.0) / 100.0, printed) << row.text << " computed " << c.value;
    ++compared;
  }
  std::printf("studentized maximum modulus points to two decimals: %d compared, %d at a rounding boundary\n",
              compared, boundary);
  EXPECT_GT(compared, 100);
}

TEST(IndependentMax, RobustnessGrid) {
  const double nus[] = {1, 2, 3, 5, 10, 100, 1e4, 1e6, kInf};
  const double targets[] = {0.5, 0.95, 0.9999999};
  const std::vector<std::pair<std::vector<double>, std::vector<double>>> sets = {
      {{1.0}, {1.0}}, {{1.0}, {200.0}}, {{0.01, 1.0, 100.0}, {1.0, 50.0, 149.0}}, {{1.0, 2.0}, {2.5, 0.3}}};
  int calls = 0, failures = 0;
  double worstRoundTrip = 0.0;
  for (const auto& set : sets) {
    for (double nu : nus) {
      for (double p : targets) {
        Independent f(nu, set.first, set.second);
        const Call c = f.critical(p);
        ++calls;
        ASSERT_EQ(c.trap, 0u) << "nu " << nu << " p " << p;
        if (c.status != 0) {
          ++failures;
          EXPECT_TRUE(zu::isMissing(c.value));
          ADD_FAILURE() << "no critical value: nu " << nu << " p " << p << " sigma[0] " << set.first[0];
          continue;
        }
        const Call back = f.probability(c.value);
        ASSERT_EQ(back.trap, 0u);
        ASSERT_EQ(back.status, 0);
        const double rt = std::fabs(back.value - p) / p;
        worstRoundTrip = std::fmax(worstRoundTrip, rt);
        EXPECT_LT(rt, 1e-5) << "nu " << nu << " p " << p << " sigma[0] " << set.first[0];
      }
    }
  }
  std::printf("independent robustness: %d critical values, %d failures, worst |P(q(p)) - p|/p %.3g\n", calls,
              failures, worstRoundTrip);
  EXPECT_EQ(failures, 0);
}
