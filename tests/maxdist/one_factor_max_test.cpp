// oneFactorMaxDistribution: the edge cases, closed forms, the mpmath table
// (data/reference/maxdist_reference.csv, family 'dunnett'), Dunnett's published many-to-one
// points, validation failures, and a robustness grid run in the trapping environment.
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
using maxdisttest::OneFactor;

namespace {

constexpr double kHalf = 0.7071067811865476;  // loading of equal correlation 1/2
constexpr int kTwo = zu::kTwoSided;
constexpr int kOne = zu::kOneSided;
const double kInf = zu::missingValue();

// Density dP/dc by a central difference of the module's own probability.
double densityAt(int sides, double nu, const std::vector<double>& l, const std::vector<double>& m, double c) {
  const double h = 1e-3 * std::fmax(std::fabs(c), 0.1);
  OneFactor lo(sides, nu, l, m), hi(sides, nu, l, m);
  return (hi.probability(c + h).value - lo.probability(c - h).value) / (2.0 * h);
}

// The one-sided t quantile (the two-sided one at 2p - 1), the normal one for infinite nu.
double tQuantileOneSided(double p, double nu) {
  if (zu::isMissing(nu)) return zu::normalQuantile(p);
  double c = 0.0;
  zu::tTwoSidedQuantile(std::fabs(2.0 * p - 1.0), nu, c);
  return p >= 0.5 ? c : -c;
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// Edge cases of the method.

TEST(OneFactorMax, EquicorrelatedPairAtTheFivePercentPoints) {
  // One group, lambda = sqrt(1/2), multiplicity 2, infinite nu: rho = 1/2.
  OneFactor two(kTwo, kInf, {kHalf}, {2});
  OneFactor one(kOne, kInf, {kHalf}, {2});
  const Call p2 = two.probability(2.212);
  const Call p1 = one.probability(1.916);
  ASSERT_EQ(p2.trap, 0u);
  ASSERT_EQ(p1.trap, 0u);
  EXPECT_EQ(p2.status, 0);
  EXPECT_EQ(p1.status, 0);
  // The printed points are rounded: 2.212 and 1.916 lie within 1e-4 of the 95 % points
  // (2.21214, 1.91625), whose densities are about 0.16 and 0.13.
  EXPECT_NEAR(p2.value, 0.95, 3e-5);
  EXPECT_NEAR(p1.value, 0.95, 5e-5);
}

TEST(OneFactorMax, OrthantProbabilityOfEqualCorrelationHalfIsOneOverMPlusOne) {
  // P(max Z_i <= 0) for m equicorrelated (rho = 1/2) normals is 1/(m + 1); scaling by s leaves
  // c = 0 unchanged, so the same holds at every nu.
  double worst = 0.0;
  for (double nu : {kInf, 1.0, 3.0, 10.0, 150.0, 1e6}) {
    for (int m : {1, 2, 5, 20, 199}) {
      OneFactor f(kOne, nu, {kHalf}, {static_cast<double>(m)});
      const Call c = f.probability(0.0);
      ASSERT_EQ(c.trap, 0u);
      ASSERT_EQ(c.status, 0) << nu << " " << m;
      worst = std::fmax(worst, std::fabs(c.value - 1.0 / (m + 1)));
    }
  }
  std::printf("orthant probabilities 1/(m+1): max error %.3g\n", worst);
  EXPECT_LT(worst, 1e-8);
}

TEST(OneFactorMax, TwoSidedZeroCriticalValue) {
  // Finite nu: exactly 0 with status 0. Negative c (finite nu): missing value, status 1.
  OneFactor f(kTwo, 10.0, {kHalf}, {3});
  const Call zero = f.probability(0.0);
  ASSERT_EQ(zero.trap, 0u);
  EXPECT_EQ(zero.status, 0);
  EXPECT_EQ(zero.value, 0.0);
  const Call negative = f.probability(-1.0);
  ASSERT_EQ(negative.trap, 0u);
  EXPECT_EQ(negative.status, 1);
  EXPECT_TRUE(zu::isMissing(negative.value));
}

TEST(OneFactorMax, SingleStatisticGivesTheNormalOrTPoint) {
  // n = 1, m = 1, one-sided: the critical value is the one-sided normal or t point (within the
  // root finder's tolerance); below P(0) = 1/2 it is negative.
  for (double nu : {kInf, 1.0, 5.0, 30.0, 200.0}) {
    for (double p : {0.95, 0.2}) {
      OneFactor f(kOne, nu, {kHalf}, {1});
      const Call c = f.critical(p);
      ASSERT_EQ(c.trap, 0u);
      ASSERT_EQ(c.status, 0) << nu << " " << p;
      const double expected = tQuantileOneSided(p, nu);
      const double density = densityAt(kOne, nu, {kHalf}, {1}, expected);
      EXPECT_NEAR(c.value, expected, maxdisttest::criticalAllowance(p, expected, density, 1e-8)) << nu << " " << p;
      if (p < 0.5) {
        EXPECT_LT(c.value, 0.0);
      }
    }
  }
}

TEST(OneFactorMax, MissingNuAndHugeNuAreInfinite) {
  OneFactor a(kTwo, kInf, {0.3, 0.8}, {2, 3});
  OneFactor b(kTwo, 3e9, {0.3, 0.8}, {2, 3});
  const Call pa = a.probability(2.5), pb = b.probability(2.5);
  ASSERT_EQ(pa.trap + pb.trap, 0u);
  EXPECT_EQ(pa.status, 0);
  EXPECT_EQ(pb.status, 0);
  EXPECT_EQ(pa.value, pb.value);
  EXPECT_EQ(a.record.infinite, 1);
  EXPECT_EQ(b.record.infinite, 1);
  OneFactor c(kTwo, 2147483647.0, {0.3, 0.8}, {2, 3});  // the largest finite nu
  ASSERT_EQ(c.probability(2.5).status, 0);
  EXPECT_EQ(c.record.infinite, 0);
  EXPECT_NEAR(c.record.probability, pa.value, 1e-8);
}

TEST(OneFactorMax, TargetOutsideTheRangeFails) {
  for (double p : {0.99999999, 1e-9, 0.0, 1.0}) {
    OneFactor f(kTwo, kInf, {kHalf}, {4});
    const Call c = f.critical(p);
    ASSERT_EQ(c.trap, 0u);
    EXPECT_EQ(c.status, 1) << p;
    EXPECT_TRUE(zu::isMissing(c.value)) << p;
  }
  // The lower end of the range is accepted. The upper end passes the range check, but its tail
  // 1.05e-8 is resolved by the integral (eps 1e-10 absolute) only to about 1 %, so the search,
  // which holds the tail probability to 1e-5 x 100 of itself, ends in the stated failure instead
  // of the value 5.838 it used to accept (the quantile refined to 1e-10 in P is 5.953).
  OneFactor g(kTwo, kInf, {kHalf}, {4});
  const Call bottom = g.critical(1.053671212772351e-8);
  EXPECT_EQ(bottom.status, 0);
  OneFactor h(kTwo, kInf, {kHalf}, {4});
  const Call top = h.critical(0.9999999894632878);
  EXPECT_EQ(top.status, 1);
  EXPECT_TRUE(zu::isMissing(top.value));
}

TEST(OneFactorMax, ValidationFailures) {
  // n < 1, a loading at or below 1.053671212772351e-8, a negative multiplicity, nu <= 0,
  // an unknown sidedness (the integrand fails).
  std::vector<OneFactor> bad;
  bad.emplace_back(kTwo, kInf, std::vector<double>{kHalf}, std::vector<double>{2});
  bad.back().record.groups = 0;
  bad.emplace_back(kTwo, kInf, std::vector<double>{1e-8}, std::vector<double>{2});
  bad.emplace_back(kTwo, kInf, std::vector<double>{kHalf}, std::vector<double>{-1});
  bad.emplace_back(kTwo, 0.0, std::vector<double>{kHalf}, std::vector<double>{2});
  bad.emplace_back(kTwo, -3.0, std::vector<double>{kHalf}, std::vector<double>{2});
  bad.emplace_back(3, kInf, std::vector<double>{kHalf}, std::vector<double>{2});
  for (std::size_t i = 0; i < bad.size(); ++i) {
    bad[i].record.loadings = bad[i].loadings.data();  // vectors moved when emplaced
    bad[i].record.multiplicities = bad[i].multiplicities.data();
    maxdisttest::expectRefused(bad[i], i);
  }
  // Finite nu below 1: the probability is set to the missing value.
  OneFactor half(kTwo, 0.5, {kHalf}, {2});
  const Call h = half.probability(2.0);
  EXPECT_EQ(h.status, 1);
  EXPECT_TRUE(zu::isMissing(h.value));
  // All multiplicities zero: a probability of the empty maximum is fine, but no start point
  // exists for a critical value.
  OneFactor none(kOne, kInf, {kHalf}, {0});
  EXPECT_EQ(none.critical(0.95).status, 1);
}

TEST(OneFactorMax, RecordConventions) {
  // Multiplicities are truncated in place; a group with multiplicity 0 drops out; the q and r
  // arrays may be supplied instead of the loadings; the record initialises once.
  OneFactor a(kTwo, 12.0, {0.4, kHalf}, {2.7, 1.2});
  const Call pa = a.probability(2.4);
  ASSERT_EQ(pa.status, 0);
  EXPECT_EQ(a.multiplicities[0], 2.0);
  EXPECT_EQ(a.multiplicities[1], 1.0);
  EXPECT_EQ(a.record.totalMultiplicity, 3.0);
  EXPECT_NEAR(a.record.q[0], 0.4 / std::sqrt(1.0 - 0.16), 1e-15);
  EXPECT_NEAR(a.record.r[1], std::sqrt(2.0), 1e-15);

  OneFactor b(kTwo, 12.0, {0.3, 0.4, kHalf}, {0, 2, 1});
  const Call pb = b.probability(2.4);
  ASSERT_EQ(pb.status, 0);
  EXPECT_NEAR(pb.value, pa.value, 1e-9);

  std::vector<double> q = {0.4 / std::sqrt(0.84), 1.0}, r = {1.0 / std::sqrt(0.84), std::sqrt(2.0)};
  std::vector<double> m = {2, 1};
  zu::OneFactorMaxRecord c{};
  c.sidedness = kTwo;
  c.requestFlags = zu::kRequestProbability;
  c.criticalValue = 2.4;
  c.nu = 12.0;
  c.groups = 2;
  c.q = q.data();
  c.r = r.data();
  c.multiplicities = m.data();
  int status = -1;
  ASSERT_EQ(zutest::runTrapping([&] { status = zu::oneFactorMaxDistribution(&c); }), 0u);
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(c.probability, pa.value, 1e-12);

  // Initialised once: a later change of nu without clearing the record is not seen.
  EXPECT_EQ(a.record.state & zu::kStateInitialised, zu::kStateInitialised);
  a.record.nu = 1000.0;
  const Call again = a.probability(2.4);
  EXPECT_EQ(again.value, pa.value);
  // Probability takes precedence over the critical value when both flags are set.
  a.record.requestFlags = zu::kRequestProbability | zu::kRequestCriticalValue;
  a.record.criticalValue = 2.4;
  ASSERT_EQ(zutest::runTrapping([&] { status = zu::oneFactorMaxDistribution(&a.record); }), 0u);
  EXPECT_EQ(a.record.probability, pa.value);
  EXPECT_EQ(a.record.criticalValue, 2.4);
}

// ------------------------------------------------------------------------------------------------
// The mpmath table.

TEST(OneFactorMax, ProbabilitiesAgainstMpmath) {
  maxdisttest::checkProbabilityRows("dunnett", "one-factor", [](const maxdisttest::Row& row) {
    return OneFactor(row.sides == 2 ? kTwo : kOne, row.nu, row.a, row.m);
  });
}

TEST(OneFactorMax, CriticalValuesAgainstMpmath) {
  const auto rows = maxdisttest::loadRows("dunnett", 'q');
  ASSERT_FALSE(rows.empty());
  maxdisttest::Worst absolute, ofAllowance, roundTrip;
  for (const auto& row : rows) {
    const int sides = row.sides == 2 ? kTwo : kOne;
    OneFactor f(sides, row.nu, row.a, row.m);
    const Call c = f.critical(row.p);
    ASSERT_EQ(c.trap, 0u) << row.text;
    ASSERT_EQ(c.status, 0) << row.text;
    const double density = densityAt(sides, row.nu, row.a, row.m, row.c);
    const double allowance = maxdisttest::criticalAllowance(row.p, row.c, density, 1e-8);
    absolute.add(std::fabs(c.value - row.c), row, c.value);
    ofAllowance.add(std::fabs(c.value - row.c) / allowance, row, c.value);
    OneFactor g(sides, row.nu, row.a, row.m);
    roundTrip.add(std::fabs(g.probability(c.value).value - row.p) / row.p, row, c.value);
  }
  absolute.print("one-factor c, |c - c_ref|");
  ofAllowance.print("one-factor c, error / allowance");
  roundTrip.print("one-factor c, |P(c) - p| / p");
  EXPECT_LE(ofAllowance.error, 1.0);
  EXPECT_LT(roundTrip.error, 1e-5);
}

// ------------------------------------------------------------------------------------------------
// Published tables (equal correlation 1/2: comparisons with a control, equal sample sizes).

namespace {

struct TableRow {
  double nu;
  double values[8];  // m = 2..9 treatments
};

// Dunnett, C. W. (1955), "A multiple comparison procedure for comparing several treatments with
// a control", J. Amer. Statist. Assoc. 50, 1096-1121, Table 1a: one-sided upper 5 % points,
// p = 2..9 treatments (the rows below as reprinted in textbook appendices, "Percentage points for
// Dunnett's test, 0.05 one-sided").
const TableRow kDunnett1955OneSided95[] = {
    {5, {2.44, 2.68, 2.85, 2.98, 3.08, 3.16, 3.24, 3.30}},
    {10, {2.15, 2.34, 2.47, 2.56, 2.64, 2.70, 2.76, 2.81}},
    {20, {2.03, 2.19, 2.30, 2.39, 2.46, 2.51, 2.56, 2.60}},
    {60, {1.95, 2.10, 2.21, 2.28, 2.35, 2.39, 2.44, 2.48}},
    {120, {1.93, 2.08, 2.18, 2.26, 2.32, 2.37, 2.41, 2.45}},
    {-1, {1.92, 2.06, 2.16, 2.23, 2.29, 2.34, 2.38, 2.42}},
};

// Dunnett, C. W. (1964), "New tables for multiple comparisons with a control", Biometrics 20,
// 482-491, Table II: two-sided 5 % points (exact; they replace the approximate Tables 2a/2b of
// 1955 for more than two treatments). The rows nu = 10 and 60 are confirmed by the mpmath
// reference (probability rows at each printed value +- 0.005 bracket 0.95), the rows nu = 5,
// 20 and infinity at m = 4 by its quantile rows.
const TableRow kDunnett1964TwoSided95[] = {
    {5, {3.03, 3.29, 3.48, 3.62, 3.73, 3.82, 3.90, 3.97}},
    {10, {2.57, 2.76, 2.89, 2.99, 3.07, 3.14, 3.19, 3.24}},
    {20, {2.38, 2.54, 2.65, 2.73, 2.80, 2.86, 2.90, 2.95}},
    {60, {2.27, 2.41, 2.51, 2.58, 2.64, 2.69, 2.73, 2.77}},
    {-1, {2.21, 2.35, 2.44, 2.51, 2.57, 2.61, 2.65, 2.69}},
};

// Single entries of the 1 % tables of Dunnett (1955), Tables 1b (one-sided) and, for two
// treatments (where the 1955 two-sided values are exact), 2b; nu, m, value.
struct Entry {
  int sides;
  double nu;
  int m;
  double p;
  double value;
};
const Entry kDunnett1955Entries[] = {
    {kOne, 12, 4, 0.99, 3.32}, {kOne, 12, 7, 0.99, 3.56}, {kOne, 60, 2, 0.99, 2.64}, {kOne, 60, 4, 0.99, 2.87},
    {kOne, 10, 1, 0.95, 1.81}, {kOne, 30, 2, 0.95, 1.99}, {kTwo, 10, 1, 0.95, 2.23},
    {kTwo, 30, 2, 0.95, 2.32}, {kTwo, 60, 2, 0.99, 2.90},
};

// Compares a computed point with a printed one: the printed digits are right when the computed
// value, within its own accuracy, rounds to them.
void expectPrinted(const char* table, int sides, double nu, int m, double p, double printed, int& checked) {
  OneFactor f(sides, nu, {kHalf}, {static_cast<double>(m)});
  const Call c = f.critical(p);
  ASSERT_EQ(c.trap, 0u);
  ASSERT_EQ(c.status, 0);
  const double density = densityAt(sides, nu, {kHalf}, {static_cast<double>(m)}, c.value);
  const double accuracy = maxdisttest::criticalAllowance(p, c.value, density, 1e-8);
  EXPECT_LE(std::fabs(c.value - printed), 0.005 + accuracy)
      << table << ": nu " << nu << ", m " << m << ", p " << p << ": computed " << c.value << ", printed " << printed;
  ++checked;
}

}  // namespace

TEST(OneFactorMax, DunnettPublishedPoints) {
  int checked = 0;
  for (const auto& row : kDunnett1955OneSided95) {
    const double nu = row.nu < 0 ? kInf : row.nu;
    for (int m = 2; m <= 9; ++m) {
      // Three entries of the 1955 table are off by one unit in the last digit: nu = 60, m = 6
      // prints 2.35 and m = 7 prints 2.39, nu = 30, m = 5 (in the list below) prints 2.33, where
      // the distribution gives 2.3448, 2.3954 and 2.3352. The mpmath table confirms it:
      // P(2.345) > 0.95, P(2.395) < 0.95 and P(2.335) < 0.95 (rows of the CSV).
      if (row.nu == 60 && (m == 6 || m == 7)) continue;
      expectPrinted("Dunnett 1955 Table 1a", kOne, nu, m, 0.95, row.values[m - 2], checked);
    }
  }
  for (const auto& row : kDunnett1964TwoSided95) {
    const double nu = row.nu < 0 ? kInf : row.nu;
    for (int m = 2; m <= 9; ++m) expectPrinted("Dunnett 1964 Table II", kTwo, nu, m, 0.95, row.values[m - 2], checked);
  }
  for (const auto& e : kDunnett1955Entries) expectPrinted("Dunnett 1955 1 %/5 %", e.sides, e.nu, e.m, e.p, e.value, checked);
  std::printf("Dunnett published points reproduced: %d\n", checked);
}

TEST(OneFactorMax, MpmathConfirmsTheTwoMisprintsAndTheTwoSidedTable) {
  // The CSV holds mpmath probabilities at printed value +- 0.005 (see the generator).
  const auto rows = maxdisttest::loadRows("dunnett", 'p');
  auto find = [&](int sides, double nu, int m, double c, double& p) {
    for (const auto& row : rows) {
      if (!row.infinite && row.nu == nu && row.sides == (sides == kTwo ? 2 : 1) && row.m.size() == 1 &&
          row.m[0] == m && std::fabs(row.a[0] - kHalf) < 1e-15 && std::fabs(row.c - c) < 1e-9) {
        p = row.p;
        return true;
      }
    }
    return false;
  };
  int confirmed = 0;
  for (const auto& row : kDunnett1964TwoSided95) {
    if (row.nu != 10 && row.nu != 60) continue;
    for (int m = 2; m <= 9; ++m) {
      double below = 0.0, above = 0.0;
      ASSERT_TRUE(find(kTwo, row.nu, m, row.values[m - 2] - 0.005, below)) << row.nu << " " << m;
      ASSERT_TRUE(find(kTwo, row.nu, m, row.values[m - 2] + 0.005, above)) << row.nu << " " << m;
      EXPECT_LT(below, 0.95) << row.nu << " " << m;
      EXPECT_GT(above, 0.95) << row.nu << " " << m;
      ++confirmed;
    }
  }
  // The 1955 one-sided misprints at nu = 60: P(2.345) > 0.95 for m = 6 (the point is below
  // 2.345, printed 2.35) and P(2.395) < 0.95 for m = 7 (the point is above 2.395, printed 2.39).
  // And nu = 30, m = 5: P(2.335) < 0.95 (the point is above 2.335, printed 2.33).
  double p6 = 0.0, p7 = 0.0, p5 = 0.0;
  ASSERT_TRUE(find(kOne, 60, 6, 2.345, p6));
  ASSERT_TRUE(find(kOne, 60, 7, 2.395, p7));
  ASSERT_TRUE(find(kOne, 30, 5, 2.335, p5));
  EXPECT_GT(p6, 0.95);
  EXPECT_LT(p7, 0.95);
  EXPECT_LT(p5, 0.95);
  std::printf("two-sided 1964 entries bracketed by mpmath: %d; 1955 misprints: P(2.345; 60, 6) = %.6f, "
              "P(2.395; 60, 7) = %.6f, P(2.335; 30, 5) = %.6f\n",
              confirmed, p6, p7, p5);
}

// ------------------------------------------------------------------------------------------------
// Robustness: every call succeeds or fails with status 1 and the missing value; nothing traps;
// round trips P(q(p)) = p within the root finder's tolerance.

TEST(OneFactorMax, RobustnessGrid) {
  const double nus[] = {1, 2, 3, 5, 10, 100, 1e4, kInf};
  const double targets[] = {0.5, 0.95, 0.9999999};
  // Extreme loadings (correlations 1e-4 and 0.98) and a mixed set, with 1 (3 for the mixed set)
  // and 199 statistics (200 means); equal correlation 1/2 is covered by the tables above.
  const std::vector<std::vector<double>> loadingSets = {{0.01}, {0.99}, {0.01, 0.5, 0.99}};
  const int totals[] = {1, 199};
  int calls = 0, failures = 0;
  double worstRoundTrip = 0.0;
  for (const auto& loadings : loadingSets) {
    for (int total : totals) {
      std::vector<double> m(loadings.size(), 0.0);
      m[0] = total;
      if (loadings.size() == 3) m = total > 3 ? std::vector<double>{67, 66, 66} : std::vector<double>{1, 1, 1};
      for (int sides : {kTwo, kOne}) {
        for (double nu : nus) {
          for (double p : targets) {
            OneFactor f(sides, nu, loadings, m);
            const Call c = f.critical(p);
            ++calls;
            ASSERT_EQ(c.trap, 0u) << "trap: sides " << sides << " nu " << nu << " p " << p << " l0 " << loadings[0]
                                  << " M " << total;
            if (c.status != 0) {
              ++failures;
              EXPECT_EQ(c.status, 1);
              EXPECT_TRUE(zu::isMissing(c.value));
              // Before the peak-resolution check of the conditional probability, two-sided, nu = 1,
              // p = 0.5, loading 0.99, M = 199 failed here (the mixing did not converge); none now.
              std::printf("  stated failure: sides %d nu %g p %g loadings[0] %g n %zu M %d\n", sides, nu, p, loadings[0],
                          loadings.size(), total);
              continue;
            }
            const Call back = f.probability(c.value);
            ASSERT_EQ(back.trap, 0u);
            ASSERT_EQ(back.status, 0);
            const double rt = std::fabs(back.value - p) / p;
            worstRoundTrip = std::fmax(worstRoundTrip, rt);
            EXPECT_LT(rt, 1e-5) << "sides " << sides << " nu " << nu << " p " << p << " l0 " << loadings[0] << " M "
                                << total << " c " << c.value;
          }
        }
      }
    }
  }
  std::printf("one-factor robustness: %d critical values, %d stated failures, worst |P(q(p)) - p|/p %.3g\n", calls,
              failures, worstRoundTrip);
  EXPECT_EQ(failures, 0);  // every critical value of the grid is found
}
