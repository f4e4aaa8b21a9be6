// preciseQuantile (dist/precise_quantile.h), the --precise polishing of a critical value: closed
// forms, failure rules, and the one-factor and independent families against the mpmath
// quantiles to 1e-10 relative.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "dist/normal.h"
#include "dist/precise_quantile.h"
#include "maxdist/maxdist_fixture.h"
#include "maxdist/maxdist_reference.h"
#include "support/trapping.h"
#include "zuvarta/common.h"

namespace {

int normalProbability(double x, void*, double* p) {
  *p = zu::normalCdf(x);
  return 0;
}

int failing(double, void*, double*) { return 3; }

int flat(double, void*, double* p) {
  *p = 0.3;
  return 0;
}

// Steps of 1e-6: P cannot meet a 1e-10 tolerance between them.
int staircase(double x, void*, double* p) {
  *p = zu::normalCdf(std::floor(x * 1e6) / 1e6);
  return 0;
}

}  // namespace

TEST(PreciseQuantile, NormalQuantileFromARoughStart) {
  for (double start : {1.9, 1.96, 2.3, -1.0}) {
    zu::PreciseQuantileResult r;
    ASSERT_EQ(zutest::runTrapping([&] { r = zu::preciseQuantile(normalProbability, nullptr, start, 0.975); }), 0u);
    EXPECT_EQ(r.status, 0) << start;
    EXPECT_LE(std::fabs(r.probability - 0.975), 1e-10);
    EXPECT_NEAR(r.quantile, 1.959963984540054, 2e-9) << start;
    EXPECT_LT(r.evaluations, 30) << start;
  }
  // The std::function form, and a lower bound.
  const std::function<int(double, double*)> f = [](double x, double* p) {
    *p = zu::normalCdf(x);
    return 0;
  };
  const zu::PreciseQuantileResult r = zu::preciseQuantile(f, 0.5, 0.3, 1e-12);
  EXPECT_EQ(r.status, 0);
  EXPECT_NEAR(r.quantile, -0.5244005127080407, 1e-11);
  const zu::PreciseQuantileResult bounded = zu::preciseQuantile(f, 0.5, 0.3, 1e-12, 0.0);
  EXPECT_EQ(bounded.status, 1);  // the target lies below the bound
  EXPECT_GE(bounded.quantile, 0.0);
}

TEST(PreciseQuantile, FailureRules) {
  zu::PreciseQuantileResult a, b, c, d, e;
  ASSERT_EQ(zutest::runTrapping([&] {
              a = zu::preciseQuantile(failing, nullptr, 1.0, 0.9);
              b = zu::preciseQuantile(flat, nullptr, 1.0, 0.9);
              c = zu::preciseQuantile(normalProbability, nullptr, 1.0, 1.0);
              d = zu::preciseQuantile(normalProbability, nullptr, zu::missingValue(), 0.9);
              e = zu::preciseQuantile(staircase, nullptr, 1.0, 0.9);
            }),
            0u);
  EXPECT_EQ(a.status, 1);
  EXPECT_EQ(a.evaluations, 1);
  EXPECT_EQ(b.status, 1);
  EXPECT_LE(b.evaluations, zu::kPreciseEvaluationLimit);
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(d.status, 1);
  EXPECT_EQ(e.status, 1);  // the bracket shrinks to one step of the staircase
  EXPECT_NEAR(e.quantile, 1.2815515655446004, 2e-6);
}

namespace {

struct FamilyContext {
  maxdisttest::OneFactor* oneFactor = nullptr;
  maxdisttest::Independent* independent = nullptr;
};

int familyProbability(double x, void* context, double* p) {
  FamilyContext& f = *static_cast<FamilyContext*>(context);
  if (f.oneFactor != nullptr) {
    f.oneFactor->record.requestFlags = zu::kRequestProbability;
    f.oneFactor->record.criticalValue = x;
    const int status = zu::oneFactorMaxDistribution(&f.oneFactor->record);
    *p = f.oneFactor->record.probability;
    return status;
  }
  f.independent->record.requestFlags = zu::kRequestProbability;
  f.independent->record.criticalValue = x;
  const int status = zu::independentMaxDistribution(&f.independent->record);
  *p = f.independent->record.probability;
  return status;
}

}  // namespace

TEST(PreciseQuantile, FamiliesAgainstMpmathQuantiles) {
  // --precise: start from the module's critical value, polish to |P - p| <= 1e-10 with the
  // precise rules (dist/precise_probability.h), compare with the mpmath quantile. Required: 1e-10
  // relative, or the error a probability error e allows at the quantile, e/(density c), where that
  // is larger (heavy-tailed rows at nu = 1 and 2: density c near 1 - p). e is the precise rule's
  // bound 1e-12 plus the reference's error in p: 1e-13 for data/reference/precise_mpmath.csv
  // (dps 30, its chi mixing checked against mpmath's adaptive quad) and for maxdist_reference.csv,
  // except there for smm with 20 or more statistics at finite nu: that table's chi mixing (8
  // fixed panels) does not resolve the steep rise of erf^M, and its quantiles are off by up to
  // 8.7e-10 in p (M = 100, nu = 10; 3.1e-10 at nu = 1, c 6e-9 relative high; measured against
  // mpmath's adaptive quad over the same integrand, which the precise values match), so 2e-9.
  struct Source {
    std::string path;
    const char* name;
    bool steepRowsCoarse;  // the smm rows with M >= 20 at finite nu carry the 2e-9 error above
  };
  const Source sources[] = {
      {std::string(ZU_SOURCE_DIR) + "/data/reference/precise_mpmath.csv", "precise_mpmath", false},
      {maxdisttest::referencePath(), "maxdist_reference", true},
  };
  int evaluations = 0, count = 0, probabilityLimited = 0, beyond = 0, coarseRows = 0;
  for (const Source& source : sources) {
    maxdisttest::Worst worstOneFactor, worstIndependent, moduleOneFactor, moduleIndependent;
    for (const char* family : {"dunnett", "smm"}) {
      const bool isOneFactor = std::string(family) == "dunnett";
      const auto rows = maxdisttest::loadRowsFrom(source.path, family, 'q');
      // Both tables must be there: each holds 0.95 and 0.99 quantiles of both families.
      EXPECT_GE(rows.size(), 8u) << source.path << " " << family << ": missing or short";
      for (const auto& row : rows) {
        maxdisttest::OneFactor of(row.sides == 2 ? zu::kTwoSided : zu::kOneSided, row.nu, row.a, row.m);
        maxdisttest::Independent in(row.nu, row.a, row.m);
        const maxdisttest::Call start = isOneFactor ? of.critical(row.p) : in.critical(row.p);
        ASSERT_EQ(start.trap, 0u);
        ASSERT_EQ(start.status, 0) << row.text;
        FamilyContext context;
        if (isOneFactor) context.oneFactor = &of; else context.independent = &in;
        zu::PreciseQuantileResult r;
        ASSERT_EQ(zutest::runTrapping([&] {
                    r = zu::preciseQuantile(familyProbability, &context, start.value, row.p, zu::kPreciseTolerance,
                                            isOneFactor && row.sides == 1 ? -1.7976931348623157e308 : 0.0);
                  }),
                  0u);
        EXPECT_EQ(r.status, 0) << row.text;
        const double rel = std::fabs(r.quantile - row.c) / std::fabs(row.c);
        const double before = std::fabs(start.value - row.c) / std::fabs(row.c);
        (isOneFactor ? worstOneFactor : worstIndependent).add(rel, row, r.quantile);
        (isOneFactor ? moduleOneFactor : moduleIndependent).add(before, row, start.value);
        double pl = 0.0, ph = 0.0;
        const double h = 1e-4 * std::fabs(row.c);
        familyProbability(row.c - h, &context, &pl);
        familyProbability(row.c + h, &context, &ph);
        const double density = (ph - pl) / (2.0 * h);
        double statistics = 0.0;
        for (double m : row.m) statistics += m;
        const bool coarse = source.steepRowsCoarse && !isOneFactor && !row.infinite && statistics >= 20.0;
        const double referenceError = coarse ? 2e-9 : 1e-13;
        const double limit = std::fmax(1e-10, (1e-12 + referenceError) / (density * std::fabs(row.c)));
        if (limit > 1e-10) ++probabilityLimited;
        if (coarse) ++coarseRows;
        if (rel > 1e-10) ++beyond;
        EXPECT_LT(rel, limit) << source.name << ": " << row.text << " got " << r.quantile;
        evaluations += r.evaluations;
        ++count;
      }
    }
    std::printf("%s:\n", source.name);
    moduleOneFactor.print("one-factor c, module (relative)");
    worstOneFactor.print("one-factor c, --precise (relative)");
    moduleIndependent.print("independent c, module (relative)");
    worstIndependent.print("independent c, --precise (relative)");
  }
  std::printf("--precise: %d quantiles, %.1f probability evaluations each on average; %d beyond 1e-10 relative, "
              "%d where the probability accuracy allows more (%d of them rows with a coarse reference)\n",
              count, count ? double(evaluations) / count : 0.0, beyond, probabilityLimited, coarseRows);
}
