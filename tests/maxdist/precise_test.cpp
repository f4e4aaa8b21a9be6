// The precise evaluation of the range, group-range, mean-deviation, one-factor and independent
// families (dist/precise_probability.h) against mpmath: probabilities within 1e-12 absolute, and
// critical values polished by preciseQuantile within 1e-10 relative. References:
// data/reference/precise_mpmath.csv (gen_precise_mpmath.py: the Gauss-Laguerre mixing band
// 102 <= nu < 1000 and the analysis of means at finite nu; the one-factor and independent maxima
// at nu = 1 ... 500 and infinity, p near 0.9, 0.99 and 0.9999, and with a loading of 0.999999)
// and the rows of maxdist_reference.csv whose stated accuracy is 1e-13 or better (the analysis of
// means with 4 or 5 means, about 1e-10 there, is left out). The table's range rows with k >= 20 at nu < 20 come from a finer chi
// mixture (gen_range_small_nu.py; the first one erred by up to 8.4e-9 there).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "dist/precise_probability.h"
#include "dist/precise_quantile.h"
#include "maxdist/maxdist_fixture.h"
#include "maxdist/range_test_support.h"
#include "support/trapping.h"

namespace {

using rangetest::Result;

std::vector<maxdisttest::Row> preciseRows(const std::string& family, char kind) {
  return maxdisttest::loadRowsFrom(std::string(ZU_SOURCE_DIR) + "/data/reference/precise_mpmath.csv", family, kind);
}

// P(c) of a one-factor (dunnett) or independent (smm) reference row, asked of a fresh record.
maxdisttest::Call factorProbability(const maxdisttest::Row& row, double c) {
  if (row.family == "dunnett") {
    maxdisttest::OneFactor f(row.sides == 2 ? zu::kTwoSided : zu::kOneSided, row.nu, row.a, row.m);
    return f.probability(c);
  }
  maxdisttest::Independent f(row.nu, row.a, row.m);
  return f.probability(c);
}

// P(c) of a reference row (range with k, equal-weight anom with k, or grouprange).
Result probability(const maxdisttest::Row& row, double c) {
  if (row.family == "range") return rangetest::rangeP(static_cast<int>(row.a[0]), row.nu, c);
  if (row.family == "anom") return rangetest::anomCall(static_cast<int>(row.a[0]), {}, {}, row.nu, c, zu::kRequestProbability);
  return rangetest::groupCall(row.a, row.m, row.nu, c, zu::kRequestProbability);
}

bool usable(const maxdisttest::Row& row) {
  if (row.family == "range") return row.m.empty();
  if (row.family == "anom") return row.m.empty() && (row.a[0] == 3 || row.a[0] >= 6);
  return row.family == "grouprange";
}

}  // namespace

TEST(PreciseEvaluation, ProbabilitiesWithin1e12OfMpmath) {
  std::vector<maxdisttest::Row> rows = preciseRows("range", 'p');
  for (const auto& row : preciseRows("anom", 'p')) rows.push_back(row);
  ASSERT_GE(rows.size(), 10u) << "data/reference/precise_mpmath.csv missing or short";
  for (const auto& row : maxdisttest::loadRows("", 'p'))
    if (usable(row)) rows.push_back(row);
  maxdisttest::Worst worst, defaultWorst;
  for (const auto& row : rows) {
    Result precise, plain;
    ASSERT_EQ(zutest::runTrapping([&] {
                plain = probability(row, row.c);
                const zu::PreciseEvaluationScope scope;
                precise = probability(row, row.c);
              }),
              0u);
    ASSERT_EQ(precise.status, 0) << row.text;
    EXPECT_NEAR(precise.value, row.p, 1e-12) << row.text;
    worst.add(std::fabs(precise.value - row.p), row, precise.value);
    if (plain.status == 0) defaultWorst.add(std::fabs(plain.value - row.p), row, plain.value);
  }
  EXPECT_FALSE(zu::preciseEvaluationActive());  // the scope closed
  defaultWorst.print("default evaluation vs mpmath (absolute)");
  worst.print("precise evaluation vs mpmath (absolute)");
}

TEST(PreciseEvaluation, PolishedQuantilesWithin1e10Relative) {
  std::vector<maxdisttest::Row> rows;
  for (const auto& row : maxdisttest::loadRows("", 'q'))
    if ((row.family == "range" || row.family == "anom") && usable(row)) rows.push_back(row);
  ASSERT_GE(rows.size(), 4u) << "data/reference/maxdist_reference.csv missing or short";
  maxdisttest::Worst worst;
  for (const auto& row : rows) {
    const int k = static_cast<int>(row.a[0]);
    const Result start = row.family == "range"
                             ? rangetest::rangeQ(k, row.nu, row.p)
                             : rangetest::anomCall(k, {}, {}, row.nu, row.p, zu::kRequestCriticalValue);
    ASSERT_EQ(start.status, 0) << row.text;
    zu::PreciseQuantileResult r;
    ASSERT_EQ(zutest::runTrapping([&] {
                r = zu::preciseQuantile(
                    [&](double x, double* p) {
                      const Result value = probability(row, x);
                      *p = value.value;
                      return value.status;
                    },
                    start.value, row.p, zu::kPreciseTolerance, 0.0);
              }),
              0u);
    EXPECT_EQ(r.status, 0) << row.text;
    const double relative = std::fabs(r.quantile - row.c) / row.c;
    EXPECT_LT(relative, 1e-10) << row.text << " got " << r.quantile;
    worst.add(relative, row, r.quantile);
  }
  worst.print("precise quantiles vs mpmath (relative)");
}

TEST(PreciseEvaluation, FactorFamiliesWithin1e12OfMpmath) {
  // Every family must have rows at each nu of the table and in each tail: a short table fails.
  const double nus[] = {1.0, 5.0, 10.0, 40.0, 150.0, 500.0, INFINITY};
  for (const char* family : {"dunnett", "smm"}) {
    const std::vector<maxdisttest::Row> rows = preciseRows(family, 'p');
    for (double nu : nus) {
      int count = 0, deepTail = 0;
      for (const auto& row : rows) {
        if (std::isinf(nu) ? !row.infinite : row.nu != nu) continue;
        ++count;
        if (row.p > 0.9998) ++deepTail;
      }
      EXPECT_GE(count, 6) << family << " nu " << nu << ": data/reference/precise_mpmath.csv missing or short";
      EXPECT_GE(deepTail, 2) << family << " nu " << nu;
    }
    maxdisttest::Worst worst, defaultWorst;
    for (const auto& row : rows) {
      const maxdisttest::Call plain = factorProbability(row, row.c);
      maxdisttest::Call precise;
      {
        const zu::PreciseEvaluationScope scope;
        precise = factorProbability(row, row.c);
      }
      ASSERT_EQ(precise.trap, 0u) << row.text;
      ASSERT_EQ(precise.status, 0) << row.text;
      EXPECT_NEAR(precise.value, row.p, 1e-12) << row.text;
      worst.add(std::fabs(precise.value - row.p), row, precise.value);
      if (plain.status == 0) defaultWorst.add(std::fabs(plain.value - row.p), row, plain.value);
    }
    defaultWorst.print((std::string(family) + " default vs mpmath (abs)").c_str());
    worst.print((std::string(family) + " precise vs mpmath (abs)").c_str());
  }
  EXPECT_FALSE(zu::preciseEvaluationActive());
}

// Closed forms the precise rules must meet, including the limits of the one-factor family: one
// comparison is Student's t (nu = 1: 1/2 + atan(c)/pi; nu = 2: 1/2 + c/(2 sqrt(2 + c^2)); infinite:
// Phi), loadings near 0 make the statistics independent, and P(max Z_i <= 0) = 1/(M + 1) at
// correlation 1/2 for every nu, also for a million statistics.
TEST(PreciseEvaluation, FactorFamiliesMeetClosedForms) {
  const double pi = 3.14159265358979323846;
  const double inf = zu::missingValue();
  const auto Phi = [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); };
  const auto t1 = [&](double c) { return 0.5 + std::atan(c) / pi; };
  const auto t2 = [](double c) { return 0.5 + c / (2.0 * std::sqrt(2.0 + c * c)); };
  struct Case {
    const char* what;
    int sidedness;  // 0: independent family
    double nu;
    std::vector<double> a, m;
    double c;
    double expected;
    double tolerance;  // relative to max(expected, 1e-300) when below 1e-6, else absolute
  };
  const double half = std::sqrt(0.5);
  const std::vector<Case> cases = {
      {"one comparison, nu 1", zu::kOneSided, 1.0, {0.5}, {1}, 3.0, t1(3.0), 1e-12},
      {"one comparison, nu 1, negative c", zu::kOneSided, 1.0, {0.5}, {1}, -2.0, t1(-2.0), 1e-12},
      {"one comparison, nu 2", zu::kOneSided, 2.0, {0.9}, {1}, -1.5, t2(-1.5), 1e-12},
      {"one comparison two-sided, nu 1", zu::kTwoSided, 1.0, {0.3}, {1}, 40.0, 2.0 * t1(40.0) - 1.0, 1e-12},
      {"one comparison two-sided, nu 2", zu::kTwoSided, 2.0, {0.3}, {1}, 4.0, 2.0 * t2(4.0) - 1.0, 1e-12},
      {"one comparison, infinite nu", zu::kOneSided, inf, {0.5}, {1}, 1.2, Phi(1.2), 1e-14},
      {"smm one statistic, nu 1", 0, 1.0, {1.0}, {1}, 12.0, 2.0 * t1(12.0) - 1.0, 1e-12},
      {"smm one statistic scale 2, nu 2", 0, 2.0, {2.0}, {1}, 9.0, 2.0 * t2(4.5) - 1.0, 1e-12},
      {"loadings near 0, one-sided", zu::kOneSided, inf, {2e-8}, {3}, 1.1, std::pow(Phi(1.1), 3), 1e-14},
      {"loadings near 0, two-sided", zu::kTwoSided, inf, {2e-8}, {3}, 2.1, std::pow(2.0 * Phi(2.1) - 1.0, 3), 1e-14},
      {"M = 4 at c = 0, nu 1", zu::kOneSided, 1.0, {half}, {4}, 0.0, 0.2, 1e-12},
      {"M = 4 at c = 0, nu 40", zu::kOneSided, 40.0, {half, half}, {1, 3}, 0.0, 0.2, 1e-12},
      {"M = 1e6 at c = 0, infinite nu", zu::kOneSided, inf, {half}, {1e6}, 0.0, 1.0 / (1e6 + 1.0), 1e-10},
      {"M = 1e6 at c = 0, nu 5", zu::kOneSided, 5.0, {half}, {1e6}, 0.0, 1.0 / (1e6 + 1.0), 1e-10},
      {"M = 1e12 at c = 0, infinite nu", zu::kOneSided, inf, {half}, {1e12}, 0.0, 1.0 / (1e12 + 1.0), 1e-10},
  };
  for (const auto& k : cases) {
    maxdisttest::Call got;
    {
      const zu::PreciseEvaluationScope scope;
      if (k.sidedness == 0) {
        maxdisttest::Independent f(k.nu, k.a, k.m);
        got = f.probability(k.c);
      } else {
        maxdisttest::OneFactor f(k.sidedness, k.nu, k.a, k.m);
        got = f.probability(k.c);
      }
    }
    ASSERT_EQ(got.trap, 0u) << k.what;
    ASSERT_EQ(got.status, 0) << k.what;
    const double allowed = k.expected < 1e-6 ? k.tolerance * k.expected : k.tolerance;
    EXPECT_NEAR(got.value, k.expected, allowed) << k.what;
  }
}

// Limits of the one-factor family under the precise rules: refused loadings keep the default's
// refusal, a negative two-sided value fails, loadings near 1 and very large multiplicities give a
// probability with status 0 near its limit (all statistics equal: Phi(c) one-sided, Student's t
// at nu = 1), and so does a far negative one-sided value.
TEST(PreciseEvaluation, OneFactorLimitsKeepAClearStatus) {
  const zu::PreciseEvaluationScope scope;
  const double inf = zu::missingValue();
  struct Refused {
    int sidedness;
    double nu, loading, c;
  };
  for (const Refused& k : {Refused{zu::kOneSided, 5.0, 0.0, 1.0}, Refused{zu::kTwoSided, inf, 1.0, 1.0},
                           Refused{zu::kTwoSided, 5.0, 0.5, -1.0}, Refused{zu::kTwoSided, inf, 0.5, -1.0}}) {
    maxdisttest::OneFactor f(k.sidedness, k.nu, {k.loading}, {3});
    const maxdisttest::Call got = f.probability(k.c);
    ASSERT_EQ(got.trap, 0u);
    EXPECT_EQ(got.status, 1) << k.loading << " " << k.c;
  }
  const auto Phi = [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); };
  // Loading 1 - 1e-12: Z_i = l W + 1.4e-6 E_i, so P lies within about 1.4e-6 E[max E_i] phi of
  // the limit (below 1e-5 for up to 1e9 statistics).
  const double pi = 3.14159265358979323846;
  struct Limit {
    double nu, loading, m, c, limit, tolerance;
  };
  for (const Limit& k : {Limit{inf, 1.0 - 1e-12, 5.0, 1.0, Phi(1.0), 1e-5},
                         Limit{inf, 1.0 - 1e-12, 1e9, -0.5, Phi(-0.5), 1e-5},
                         Limit{1.0, 1.0 - 1e-12, 1e9, 2.0, 0.5 + std::atan(2.0) / pi, 1e-5}}) {
    maxdisttest::OneFactor f(zu::kOneSided, k.nu, {k.loading}, {k.m});
    const maxdisttest::Call got = f.probability(k.c);
    ASSERT_EQ(got.trap, 0u);
    ASSERT_EQ(got.status, 0) << k.loading << " m " << k.m;
    EXPECT_GE(got.value, 0.0);
    EXPECT_LE(got.value, 1.0);
    EXPECT_NEAR(got.value, k.limit, k.tolerance) << k.loading << " m " << k.m;
  }
  // A million statistics far below 0, one-sided: at nu = 1 the probability falls like K/|c| (the
  // mixture's mass at s near 0; the correction is of order 1/c^2), so |c| P agrees at c = -1e3 and
  // -1e9 to about 1e-6; the conditional probability underflows at the density's mode there.
  double scaled[2];
  int i = 0;
  for (double c : {-1e3, -1e9}) {
    maxdisttest::OneFactor f(zu::kOneSided, 1.0, {std::sqrt(0.5)}, {1e6});
    const maxdisttest::Call got = f.probability(c);
    ASSERT_EQ(got.trap, 0u);
    ASSERT_EQ(got.status, 0) << c;
    scaled[i++] = -c * got.value;
  }
  EXPECT_GT(scaled[0], 0.0);
  EXPECT_NEAR(scaled[0] / scaled[1], 1.0, 1e-5);
}

TEST(PreciseEvaluation, ScopesNestAndStayOnTheirThread) {
  EXPECT_FALSE(zu::preciseEvaluationActive());
  {
    const zu::PreciseEvaluationScope outer;
    {
      const zu::PreciseEvaluationScope inner;
      EXPECT_TRUE(zu::preciseEvaluationActive());
    }
    EXPECT_TRUE(zu::preciseEvaluationActive());
  }
  EXPECT_FALSE(zu::preciseEvaluationActive());
  // The default path is untouched outside a scope: on the 7-node Gauss-Laguerre band it keeps its
  // documented error (8.2e-8 here), which the precise rule removes.
  const Result plain = rangetest::rangeP(100, 120.0, 6.27);
  ASSERT_EQ(plain.status, 0);
  EXPECT_GT(std::fabs(plain.value - 0.94941689643236542486), 1e-8);
}
