// Maximum of independent studentized group ranges (dist/group_range_max.h).
//
// References: R 4.2 ptukey(c, d, nu, nranges = m), the maximum of m independent ranges of d means
// (data/reference/range_reference.csv, data/reference/gen/gen_range_reference.R), and the mpmath
// table data/reference/maxdist_reference.csv (gen_maxdist_reference.py, family grouprange:
// products of range probabilities, non-integral d by the unequal-scale form), probabilities within
// 1e-8 absolute. Closed form: one group of two means gives erf(c/2).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "dist/normal.h"
#include "maxdist/range_test_support.h"
#include "support/trapping.h"

namespace {

using rangetest::groupCall;
using rangetest::inf;

rangetest::Result groupP(std::vector<double> d, std::vector<double> m, double nu, double c) {
  return groupCall(std::move(d), std::move(m), nu, c, zu::kRequestProbability);
}
rangetest::Result groupQ(std::vector<double> d, std::vector<double> m, double nu, double p) {
  return groupCall(std::move(d), std::move(m), nu, p, zu::kRequestCriticalValue);
}

TEST(GroupRangeMax, AllGroupsBelowOneMeanFail) {
  const auto r = groupP({0.5, 0.9}, {1, 1}, inf(), 3.0);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(zu::isMissing(r.value));
  const auto q = groupQ({0.5, 0.9}, {1, 1}, 10.0, 0.95);
  EXPECT_EQ(q.status, 1);
  EXPECT_TRUE(zu::isMissing(q.value));
}

TEST(GroupRangeMax, OneGroupOfTwoIsErfOfHalf) {
  for (double c : {0.2, 1.0, 2.772, 5.0, 9.0}) {
    const auto r = groupP({2.0}, {1.0}, inf(), c);
    ASSERT_EQ(r.status, 0);
    // erf(c/2) + 1.491668147e-154 e^-c: the added term vanishes beside erf(c/2) (clamped).
    const double expected = std::fmin(zu::erf(c / 2.0), 0.999999999999) + 1.491668147e-154 * std::exp(-c);
    EXPECT_EQ(r.value, std::fmin(expected, 0.999999999999)) << c;
  }
}

TEST(GroupRangeMax, OneGroupIsTheStudentizedRange) {
  for (double d : {3.0, 5.0, 10.0}) {
    for (double c : {2.0, 3.5, 5.0}) {
      const auto g = groupP({d}, {1.0}, inf(), c);
      const auto r = rangetest::rangeP(static_cast<int>(d), inf(), c);
      ASSERT_EQ(g.status, 0);
      ASSERT_EQ(r.status, 0);
      // Unequal-scale integrand against the equal-scale one (floor 1e-10 phi there).
      EXPECT_NEAR(g.value, r.value, 2e-10) << d << " " << c;
    }
  }
  // Finite nu as well (the same Gamma mixing, different inner integrand).
  const auto g = groupP({4.0}, {1.0}, 10.0, 4.3);
  const auto r = rangetest::rangeP(4, 10.0, 4.3);
  EXPECT_NEAR(g.value, r.value, 1e-9);
}

TEST(GroupRangeMax, ProductOfGroupRanges) {
  // Infinite nu: P = prod P_range(c; d_i)^floor(m_i) exactly (groups with d_i <= 1 drop out).
  const double c = 4.2;
  const auto g = groupP({2.0, 3.0, 5.0, 1.0, 0.5}, {1.0, 2.7, 1.0, 4.0, 3.0}, inf(), c);
  ASSERT_EQ(g.status, 0);
  const double p2 = std::erf(c / 2.0);
  double s = 1.0, m3 = 3.0, m5 = 5.0, w = 0.0;
  zu::StudentizedRangeRecord r3{}, r5{};
  for (auto* r : {&r3, &r5}) {
    r->requestFlags = zu::kRequestProbability;
    r->criticalValue = c;
    r->nu = inf();
    r->k = 1;
    r->scales = &s;
    r->workspace = &w;
  }
  r3.multiplicities = &m3;
  r5.multiplicities = &m5;
  ASSERT_EQ(zu::studentizedRangeDistribution(&r3), 0);
  ASSERT_EQ(zu::studentizedRangeDistribution(&r5), 0);
  EXPECT_NEAR(g.value, p2 * r3.probability * r3.probability * r5.probability, 1e-14);
}

// At a critical value so small that the range probability of every group is below the lower
// clamp, the answer is the clamp (infinite nu) or the mixing's floor (finite nu). Below about
// 1e-150 the range integrand of a group of more than two means underflows at every node, which
// used to end in the failure of a vanishing integral.
TEST(GroupRangeMax, TinyCriticalValuesGiveTheLowerClamp) {
  struct Case {
    std::vector<double> d, m;
  } cases[] = {{{2.5, 3.0}, {1.0, 1.0}}, {{10.0}, {2.0}}, {{3.0, 1.5}, {1.0, 1.0}}, {{2.0, 3.0}, {}}};
  for (const auto& k : cases) {
    for (double nu : {inf(), 10.0}) {
      for (double c : {4.9406564584124654e-324, 1e-300, 1e-200, 1e-20}) {
        rangetest::Result r{};
        const auto trap = zutest::runTrapping([&] { r = groupP(k.d, k.m, nu, c); });
        ASSERT_EQ(trap, 0u) << c;
        ASSERT_EQ(r.status, 0) << k.d[0] << " nu " << nu << " c " << c;
        if (zu::isMissing(nu)) {
          EXPECT_EQ(r.value, 1.110223024625157e-16) << k.d[0] << " c " << c;
        } else {
          EXPECT_GT(r.value, 0.0) << k.d[0] << " c " << c;
          EXPECT_LT(r.value, 1e-11) << k.d[0] << " c " << c;
        }
      }
    }
  }
  // Where the bound stops applying the integral takes over with the same value: d = 3 at
  // c = 1e-15 (3 c phi(0) = 1.2e-15) gives P ~ 3 (c phi(0))^2, clamped.
  EXPECT_EQ(groupP({3.0}, {1.0}, inf(), 1e-15).value, 1.110223024625157e-16);
}

TEST(GroupRangeMax, MultiplicitiesTruncate) {
  const auto a = groupP({3.0}, {2.9}, inf(), 3.8);
  const auto b = groupP({3.0}, {2.0}, inf(), 3.8);
  ASSERT_EQ(a.status, 0);
  EXPECT_EQ(a.value, b.value);
  // Zero (after truncation) multiplicity: the group contributes nothing.
  const auto c = groupP({3.0, 4.0}, {0.5, 1.0}, inf(), 3.8);
  const auto d = groupP({4.0}, {1.0}, inf(), 3.8);
  EXPECT_EQ(c.value, d.value);
}

TEST(GroupRangeMax, RProbabilities) {
  const auto rows = rangetest::rRows("grouprange", 'p');
  ASSERT_FALSE(rows.empty());
  maxdisttest::Worst worst;
  for (const auto& row : rows) {
    const auto r = groupP(row.a, row.m, row.nu, row.c);
    ASSERT_EQ(r.status, 0) << row.text;
    const double err = std::fabs(r.value - row.p);
    worst.add(err, row, r.value);
    EXPECT_LT(err, row.a[0] <= 10 ? 5e-8 : 1e-6) << row.text;  // R's accuracy (see range_test.cpp)
  }
  worst.print("grouprange vs R ptukey(nranges)");
}

TEST(GroupRangeMax, MpmathProbabilities) {
  const auto rows = maxdisttest::loadRows("grouprange", 'p');
  ASSERT_FALSE(rows.empty()) << maxdisttest::referencePath() << ": no rows of this family and kind";
  rangetest::checkProbabilityRows(rows, 1e-8, "grouprange vs mpmath",
                                  [](const maxdisttest::Row& row) { return groupP(row.a, row.m, row.nu, row.c); });
}

TEST(GroupRangeMax, OwnMpmathTable) {
  const auto rows = rangetest::mpmathRows("grouprange");
  ASSERT_FALSE(rows.empty());
  rangetest::checkProbabilityRows(rows, 1e-8, "grouprange vs mpmath (range_mpmath.csv)",
                                  [](const maxdisttest::Row& row) { return groupP(row.a, row.m, row.nu, row.c); });
}

TEST(GroupRangeMax, MpmathCriticalValues) {
  const auto rows = maxdisttest::loadRows("grouprange", 'q');
  ASSERT_FALSE(rows.empty()) << maxdisttest::referencePath() << ": no rows of this family and kind";
  for (const auto& row : rows) {
    const auto q = groupQ(row.a, row.m, row.nu, row.p);
    ASSERT_EQ(q.status, 0) << row.text;
    const double h = 1e-4 * row.c;
    const double f = (groupP(row.a, row.m, row.nu, row.c + h).value - groupP(row.a, row.m, row.nu, row.c - h).value) / (2 * h);
    EXPECT_LT(f * std::fabs(q.value - row.c), 1e-5 * row.p + 2e-5 * f * row.c + 1e-8) << row.text << " got " << q.value;
  }
}

TEST(GroupRangeMax, CriticalValuesRoundTrip) {
  struct Case {
    std::vector<double> d, m;
    double nu, p;
  };
  const Case cases[] = {{{2.0, 3.0, 5.0}, {1.0, 2.0, 1.0}, inf(), 0.95},
                        {{2.0}, {1.0}, inf(), 0.95},
                        {{4.0, 4.0}, {1.0, 1.0}, 20.0, 0.99},
                        {{2.5, 4.0}, {1.0, 1.0}, 5.0, 0.9},
                        {{10.0}, {3.0}, 1.0, 0.95}};
  for (const auto& k : cases) {
    const auto q = groupQ(k.d, k.m, k.nu, k.p);
    ASSERT_EQ(q.status, 0);
    const auto back = groupP(k.d, k.m, k.nu, q.value);
    EXPECT_LT(std::fabs(back.value - k.p), 1e-4 * k.p);
  }
  // One group of two: the critical value is sqrt2 Phi^-1(0.5 + p/2) within the tolerance.
  const auto q = groupQ({2.0}, {1.0}, inf(), 0.95);
  EXPECT_NEAR(q.value, std::sqrt(2.0) * 1.959963984540054, 5e-4);
  // Two groups of four at 0.95 equal one range of four at 1 - (1 - sqrt 0.95).
  const auto two = groupQ({4.0}, {2.0}, inf(), 0.95);
  const auto one = rangetest::rangeQ(4, inf(), std::sqrt(0.95));
  EXPECT_NEAR(two.value, one.value, 1e-3);
}

TEST(GroupRangeMax, Validation) {
  EXPECT_EQ(groupCall({}, {}, inf(), 3.0, zu::kRequestProbability).status, 1);  // n = 0
  zu::GroupRangeMaxRecord r{};
  r.requestFlags = zu::kRequestProbability;
  r.groups = 1;
  r.nu = inf();
  r.criticalValue = 3.0;
  EXPECT_EQ(zu::groupRangeMaxDistribution(&r), 1);  // no group sizes
  EXPECT_EQ(groupP({3.0}, {1.0}, 0.0, 3.0).status, 1);
  EXPECT_EQ(groupP({3.0}, {1.0}, -2.0, 3.0).status, 1);
  EXPECT_EQ(groupP({3.0}, {1.0}, inf(), -1.0).status, 1);
  EXPECT_EQ(groupP({std::nan("")}, {1.0}, inf(), 3.0).status, 1);
  for (double p : {0.99999999, 0.0, 1e-9, 1.0}) {
    const auto q = groupQ({3.0}, {1.0}, inf(), p);
    EXPECT_EQ(q.status, 1) << p;
    EXPECT_TRUE(zu::isMissing(q.value));
  }
  // 3e9 and the missing value are infinite nu.
  EXPECT_EQ(groupP({3.0}, {1.0}, 3e9, 3.3).value, groupP({3.0}, {1.0}, inf(), 3.3).value);
}

TEST(GroupRangeMax, RobustnessGrid) {
  const std::vector<std::vector<double>> ds = {{2.0}, {3.0, 2.0}, {5.0, 10.0}, {1.5, 2.5}, {50.0}, {4.0, 4.0, 4.0}};
  const double nus[] = {1.0, 2.0, 5.0, 10.0, 100.0, 1e4, inf()};
  const double ps[] = {0.5, 0.95, 0.999, 0.999999, 0.9999999};
  int found = 0, failed = 0;
  double worst = 0.0;
  for (const auto& d : ds) {
    const std::vector<double> m(d.size(), 2.0);
    for (double nu : nus) {
      for (double p : ps) {
        rangetest::Result q, back;
        const auto code = zutest::runTrapping([&] {
          q = groupQ(d, m, nu, p);
          if (q.status == 0) back = groupP(d, m, nu, q.value);
        });
        ASSERT_EQ(code, 0u) << "trap at nu " << nu << " p " << p;
        if (q.status != 0) {
          // Stated failures only in the Cauchy-like tails of nu = 1 (see the range grid).
          ++failed;
          EXPECT_TRUE(zu::isMissing(q.value));
          EXPECT_TRUE(nu == 1.0 && p >= 0.999999) << "nu " << nu << " p " << p << " d[0] " << d[0];
          continue;
        }
        ++found;
        // Against the search's own bound, |P - p| < 1e-5 min(p, 100 (1 - p)).
        const double rel = std::fabs(back.value - p) / std::fmin(p, 100.0 * (1.0 - p));
        worst = std::fmax(worst, rel);
        EXPECT_LT(rel, 1e-4) << nu << " " << p;
      }
    }
  }
  std::printf("grouprange robustness: %d found, %d stated failures (nu = 1), worst |P(q(p)) - p|/min(p, 100(1 - p)) %.3g\n",
              found, failed, worst);
  EXPECT_LE(failed, 6);
}

}  // namespace
