// The precise analysis of means with given (unequal) weights (dist/precise_mean_deviation.h)
// against mpmath: probabilities within 1e-12 absolute and critical values polished on them by
// preciseQuantile within 1e-10 relative, k = 4, 5, 8, 12 means, nu = 5, 10, 30, 120 and
// infinite (data/reference/precise_anom_mpmath.csv, gen_precise_anom_mpmath.py at 20 digits).
// Also against the forms the method does not share: the closed form of two means, the planar
// rule of three means and the equal-weight rule, each under the precise evaluation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "dist/mean_deviation_max.h"
#include "dist/precise_mean_deviation.h"
#include "dist/precise_probability.h"
#include "dist/precise_quantile.h"
#include "maxdist/range_test_support.h"
#include "support/trapping.h"
#include "zuvarta/common.h"

namespace {

constexpr double kProbabilityTolerance = 1e-12;
constexpr double kQuantileTolerance = 1e-10;  // relative

std::vector<maxdisttest::Row> referenceRows(char kind) {
  return maxdisttest::loadRowsFrom(std::string(ZU_SOURCE_DIR) + "/data/reference/precise_anom_mpmath.csv", "anom",
                                   kind);
}

std::vector<std::int32_t> counts(const maxdisttest::Row& row) {
  std::vector<std::int32_t> m;
  for (double x : row.m) m.push_back(static_cast<std::int32_t>(x));
  return m;
}

int precise(const std::vector<double>& w, const std::vector<std::int32_t>& m, double nu, double c, double* p) {
  return zu::preciseMeanDeviation(w.data(), m.empty() ? nullptr : m.data(), static_cast<int>(w.size()), nu, c, p);
}

std::string nuLabel(const maxdisttest::Row& row) { return row.infinite ? "inf" : std::to_string(static_cast<int>(row.nu)); }

}  // namespace

TEST(PreciseAnomWeights, ProbabilitiesWithin1e12OfMpmath) {
  const std::vector<maxdisttest::Row> rows = referenceRows('p');
  ASSERT_GE(rows.size(), 40u) << "data/reference/precise_anom_mpmath.csv missing or short";
  std::map<std::string, maxdisttest::Worst> worst;  // by nu
  maxdisttest::Worst defaultWorst;
  for (const auto& row : rows) {
    const std::vector<std::int32_t> m = counts(row);
    double p = -1.0;
    int status = -1;
    rangetest::Result plain;
    ASSERT_EQ(zutest::runTrapping([&] {
                status = precise(row.a, m, row.nu, row.c, &p);
                int k = 0;
                for (std::int32_t x : m) k += x;
                plain = rangetest::anomCall(k, row.a, m, row.nu, row.c, zu::kRequestProbability);
              }),
              0u)
        << row.text;
    ASSERT_EQ(status, 0) << row.text;
    EXPECT_NEAR(p, row.p, kProbabilityTolerance) << row.text;
    worst[nuLabel(row)].add(std::fabs(p - row.p), row, p);
    if (plain.status == 0) defaultWorst.add(std::fabs(plain.value - row.p), row, plain.value);
  }
  defaultWorst.print("anom weights default vs mpmath");
  for (const auto& [nu, w] : worst) w.print(("anom weights precise P, nu " + nu).c_str());
}

// One case per degrees of freedom (each a few dozen precise probabilities per row): polished
// from the default critical value, as the command line's --precise does.
class PreciseAnomWeightsQuantiles : public ::testing::TestWithParam<const char*> {};

TEST_P(PreciseAnomWeightsQuantiles, PolishedWithin1e10Relative) {
  const std::string nu = GetParam();
  std::vector<maxdisttest::Row> rows;
  for (const auto& row : referenceRows('q'))
    if (nuLabel(row) == nu) rows.push_back(row);
  ASSERT_GE(rows.size(), 8u) << "data/reference/precise_anom_mpmath.csv missing or short (nu " << nu << ")";
  maxdisttest::Worst worst;
  for (const auto& row : rows) {
    const std::vector<std::int32_t> m = counts(row);
    int k = 0;
    for (std::int32_t x : m) k += x;
    zu::PreciseQuantileResult r;
    rangetest::Result start;
    ASSERT_EQ(zutest::runTrapping([&] {
                start = rangetest::anomCall(k, row.a, m, row.nu, row.p, zu::kRequestCriticalValue);
                if (start.status != 0) return;
                r = zu::preciseQuantile(
                    [&](double x, double* out) { return precise(row.a, m, row.nu, x, out); }, start.value, row.p,
                    zu::kPreciseTolerance, 0.0);
              }),
              0u)
        << row.text;
    ASSERT_EQ(start.status, 0) << row.text;
    ASSERT_EQ(r.status, 0) << row.text;
    const double relative = std::fabs(r.quantile - row.c) / row.c;
    EXPECT_LE(relative, kQuantileTolerance) << row.text << " got " << r.quantile;
    worst.add(relative, row, r.quantile);
  }
  worst.print(("anom weights polished q (rel), nu " + nu).c_str());
}

INSTANTIATE_TEST_SUITE_P(ByDegreesOfFreedom, PreciseAnomWeightsQuantiles,
                         ::testing::Values("inf", "120", "30", "10", "5"));

// Forms that share nothing with the complex-plane rays: erf for two means, the planar rule of
// three means and the equal-weight integral (both under PreciseEvaluationScope). The rays carry
// terms of frequency zero here (two means, equal weights), which stay on the real axis.
TEST(PreciseAnomWeights, AgreesWithIndependentForms) {
  struct Case {
    std::vector<double> w;
    std::vector<std::int32_t> m;
    double nu, c;
  };
  const double inf = zu::missingValue();
  const std::vector<Case> cases = {
      {{1.0, 3.0}, {}, inf, 1.7},
      {{1.0, 2.0, 5.0}, {}, inf, 2.3},
      {{1.0, 2.0, 5.0}, {}, 12.0, 2.9},
      {{0.7, 3.0}, {2, 1}, inf, 2.6},
      {{2.0}, {5}, inf, 2.7},
      {{2.0}, {4}, 20.0, 3.0},
  };
  for (const Case& t : cases) {
    int k = 0;
    for (std::size_t i = 0; i < t.w.size(); ++i) k += t.m.empty() ? 1 : t.m[i];
    double p = -1.0, expected = -2.0;
    int status = -1, reference = -1;
    ASSERT_EQ(zutest::runTrapping([&] {
                status = precise(t.w, t.m, t.nu, t.c, &p);
                if (k == 2) {
                  expected = std::erf(t.c / std::sqrt(2.0));
                  reference = 0;
                  return;
                }
                const zu::PreciseEvaluationScope scope;
                std::vector<double> w;  // the record's own layout: one weight per mean
                for (std::size_t i = 0; i < t.w.size(); ++i)
                  for (int j = 0; j < (t.m.empty() ? 1 : t.m[i]); ++j) w.push_back(t.w[i]);
                const bool equal = t.w.size() == 1;
                const rangetest::Result r =
                    rangetest::anomCall(k, equal ? std::vector<double>{} : w, {}, t.nu, t.c, zu::kRequestProbability);
                reference = r.status;
                expected = r.value;
              }),
              0u);
    ASSERT_EQ(status, 0) << "k " << k << " c " << t.c;
    ASSERT_EQ(reference, 0) << "k " << k << " c " << t.c;
    EXPECT_NEAR(p, expected, kProbabilityTolerance) << "k " << k << " nu " << t.nu << " c " << t.c;
  }
}

// Across the range of c, including the switch to Bonferroni's bound (c > 8): non-decreasing and
// within rounding of [0, 1], for twelve means in four groups and eight distinct weights.
TEST(PreciseAnomWeights, MonotoneInCAndWithinTheUnitInterval) {
  const std::vector<std::pair<std::vector<double>, std::vector<std::int32_t>>> sets = {
      {{0.8, 1.0, 2.0, 3.5}, {1, 5, 4, 2}}, {{1.0, 1.25, 1.5, 2.0, 2.5, 3.0, 4.0, 6.0}, {}}};
  for (const auto& [w, m] : sets) {
    double previous = 0.0;
    for (double c = 0.0; c <= 9.0; c += 0.25) {
      double p = -1.0;
      int status = -1;
      ASSERT_EQ(zutest::runTrapping([&] { status = precise(w, m, zu::missingValue(), c, &p); }), 0u) << "c " << c;
      ASSERT_EQ(status, 0) << "c " << c;
      EXPECT_GE(p, previous - 1e-14) << "c " << c;
      EXPECT_GE(p, -1e-14) << "c " << c;
      EXPECT_LE(p, 1.0 + 1e-14) << "c " << c;
      previous = p;
    }
    EXPECT_NEAR(previous, 1.0, 1e-15);  // c = 9: 1 - P < 12 erfc(9/sqrt2) = 2.7e-18
  }
}

// Bad arguments: status 1, nothing written, no trap.
TEST(PreciseAnomWeights, RejectsInvalidArguments) {
  const double nan = std::nan("");
  std::vector<double> many;
  for (int i = 0; i < 17; ++i) many.push_back(1.0 + 0.1 * i);
  struct Case {
    const char* what;
    std::vector<double> w;
    std::vector<std::int32_t> m;
    double nu, c;
  };
  const std::vector<Case> cases = {
      {"no weights", {}, {}, 10.0, 2.0},
      {"zero weight", {1.0, 0.0, 2.0, 3.0}, {}, 10.0, 2.0},
      {"negative weight", {1.0, -1.0, 2.0, 3.0}, {}, 10.0, 2.0},
      {"NaN weight", {1.0, nan, 2.0, 3.0}, {}, 10.0, 2.0},
      {"infinite weight", {1.0, INFINITY, 2.0, 3.0}, {}, 10.0, 2.0},
      {"negative multiplicity", {1.0, 2.0}, {3, -1}, 10.0, 2.0},
      {"one mean", {1.0}, {}, 10.0, 2.0},
      {"one mean among empty groups", {1.0, 2.0}, {1, 0}, 10.0, 2.0},
      {"NaN c", {1.0, 2.0, 3.0, 4.0}, {}, 10.0, nan},
      {"negative c", {1.0, 2.0, 3.0, 4.0}, {}, 10.0, -1.0},
      {"infinite c", {1.0, 2.0, 3.0, 4.0}, {}, 10.0, INFINITY},
      {"zero nu", {1.0, 2.0, 3.0, 4.0}, {}, 0.0, 2.0},
      {"negative nu", {1.0, 2.0, 3.0, 4.0}, {}, -3.0, 2.0},
      {"too many terms (17 distinct weights)", many, {}, zu::missingValue(), 2.0},
  };
  for (const Case& t : cases) {
    double p = 0.25;
    int status = -1;
    ASSERT_EQ(zutest::runTrapping([&] {
                status = zu::preciseMeanDeviation(t.w.empty() ? nullptr : t.w.data(), t.m.empty() ? nullptr : t.m.data(),
                                                  static_cast<int>(t.w.size()), t.nu, t.c, &p);
              }),
              0u)
        << t.what;
    EXPECT_EQ(status, 1) << t.what;
    EXPECT_EQ(p, 0.25) << t.what;
  }
}
