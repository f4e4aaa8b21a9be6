// The precise evaluation of the range, group-range and mean-deviation families
// (dist/precise_probability.h) against mpmath: probabilities within 1e-12 absolute, and critical
// values polished by preciseQuantile within 1e-10 relative. References:
// data/reference/precise_mpmath.csv (gen_precise_mpmath.py: the Gauss-Laguerre mixing band
// 102 <= nu < 1000 and the analysis of means at finite nu) and the rows of maxdist_reference.csv
// whose stated accuracy is 1e-13 or better (the analysis of means with 4 or 5 means, about 1e-10
// there, is left out). The table's range rows with k >= 20 at nu < 20 come from a finer chi
// mixture (gen_range_small_nu.py; the first one erred by up to 8.4e-9 there).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "dist/precise_probability.h"
#include "dist/precise_quantile.h"
#include "maxdist/range_test_support.h"
#include "support/trapping.h"

namespace {

using rangetest::Result;

std::vector<maxdisttest::Row> preciseRows(char kind) {
  return maxdisttest::loadRowsFrom(std::string(ZU_SOURCE_DIR) + "/data/reference/precise_mpmath.csv", "", kind);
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
  std::vector<maxdisttest::Row> rows = preciseRows('p');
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
