// Edge cases and exception paths of the elementary, normal, beta, F and t functions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dist/beta.h"
#include "dist/elementary.h"
#include "dist/f_t.h"
#include "dist/gamma.h"
#include "dist/normal.h"
#include "support/trapping.h"
#include "zuvarta/common.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(ModuleExp, ThresholdsAndExactValues) {
  double atLimit = 0, belowZero = 0, aboveZero = 0, tinyPos = 0, tinyNeg = 0, nan = 0, one = 0;
  ASSERT_EQ(zutest::runTrapping([&] {
              atLimit = zu::moduleExp(709.78);
              belowZero = zu::moduleExp(-708.3964186);
              aboveZero = zu::moduleExp(-708.39);
              tinyPos = zu::moduleExp(1e-21);
              tinyNeg = zu::moduleExp(-1e-21);
              nan = zu::moduleExp(kNaN);
              one = zu::moduleExp(1.0);
            }),
            0u);
  EXPECT_TRUE(std::isfinite(atLimit));
  EXPECT_GT(atLimit, 1.7e308);
  EXPECT_EQ(belowZero, 0.0);
  EXPECT_GT(aboveZero, 0.0);
  EXPECT_LT(aboveZero, 3e-308);
  EXPECT_EQ(tinyPos, 1.0);
  EXPECT_EQ(tinyNeg, 1.0);
  EXPECT_TRUE(std::isnan(nan));
  EXPECT_NEAR(one, 2.718281828459045, 4.5e-16);
}

TEST(ModuleExp, OverflowRaisesThroughTheGuard) {
  for (double x : {709.8, 709.78271289339 * (1 + 1e-15), 1e10, std::numeric_limits<double>::infinity()}) {
    volatile double sink = 0;
    EXPECT_EQ(zutest::runTrapping([&] { sink = zu::moduleExp(x); }), zu::fpcode::kOverflow) << x;
  }
}

TEST(ModulePow, ExactCases) {
  struct Case {
    double x, y, expected;
  } cases[] = {
      {0.0, 0.0, 1.0},    {0.0, -3.0, 0.0},  {0.0, kNaN, 0.0},      {-2.0, 3.0, -8.0},       {-2.0, -2.0, 0.25},
      {0.5, 3e9, 0.0},    {7.0, 1e-300, 1.0}, {kNaN, 0.0, 1.0},     {1.0, 3e9, 1.0},         {2.0, 0.5, std::sqrt(2.0)},
      {3.0, 2.0, 9.0},    {10.0, -1.0, 0.1}, {-1.0, 2147483647.0, -1.0},
  };
  for (const auto& c : cases) {
    double got = 0;
    ASSERT_EQ(zutest::runTrapping([&] { got = zu::modulePow(c.x, c.y); }), 0u) << c.x << "^" << c.y;
    EXPECT_EQ(got, c.expected) << c.x << "^" << c.y;
  }
  double a = 0, b = 0, big = 0;
  ASSERT_EQ(zutest::runTrapping([&] {
              a = zu::modulePow(kNaN, 2.0);
              b = zu::modulePow(2.0, kNaN);
              big = zu::modulePow(10.0, 400.5);  // IEEE overflow of the pow step: +inf, no exception
            }),
            0u);
  EXPECT_TRUE(std::isnan(a));
  EXPECT_TRUE(std::isnan(b));
  EXPECT_TRUE(std::isinf(big));
}

TEST(ModulePow, ExceptionsThroughTheGuard) {
  struct Case {
    double x, y;
    std::uint32_t code;
  } cases[] = {
      {-2.0, 0.5, zu::fpcode::kNegativeBase},  // negative base, non-integral exponent
      {-2.0, 3e9, zu::fpcode::kNegativeBase},  // negative base, exponent beyond 32 bits
      {2.0, 3e9, zu::fpcode::kOverflow},       // log route above the threshold
      {0.5, -3e9, zu::fpcode::kOverflow},
  };
  for (const auto& c : cases) {
    volatile double sink = 0;
    EXPECT_EQ(zutest::runTrapping([&] { sink = zu::modulePow(c.x, c.y); }), c.code) << c.x << "^" << c.y;
  }
}

TEST(Normal, EdgeValues) {
  double cdf0 = 0, cdfm40 = 0, cdfm1500 = 0, q05 = 0, q975 = 0, q20 = 0, q0 = 0, q1 = 0, qNaN = 0;
  double mills5 = 0, millsm20 = 0, diff = 0, direct = 0;
  int s5 = -1, sm20 = -1;
  ASSERT_EQ(zutest::runTrapping([&] {
              cdf0 = zu::normalCdf(0.0);
              cdfm40 = zu::normalCdf(-37.5);
              cdfm1500 = zu::normalCdf(-1500.0);
              q05 = zu::normalQuantile(0.5);
              q975 = zu::normalQuantile(0.975);
              q20 = zu::normalQuantile(1e-20);
              q0 = zu::normalQuantile(0.0);
              q1 = zu::normalQuantile(1.0);
              qNaN = zu::normalQuantile(kNaN);
              s5 = zu::millsRatio(5.0, mills5);
              sm20 = zu::millsRatio(-20.0, millsm20);
              diff = zu::normalCdfDifference(1.0, 0.99995, 1.0 - 0.99995);
              direct = zu::normalCdf(-0.99995) - zu::normalCdf(-1.0);
            }),
            0u);
  EXPECT_EQ(cdf0, 0.5);
  EXPECT_GT(cdfm40, 0.0);
  EXPECT_EQ(cdfm1500, 0.0);
  EXPECT_NEAR(q05, 0.0, 1e-16);
  EXPECT_NEAR(q975, 1.959963984540054, 1e-15);
  EXPECT_NEAR(q20, -9.262340089798408, 1e-14);
  EXPECT_EQ(q0, -37.64030867301702);
  EXPECT_EQ(q1, 7.941345326170997);
  EXPECT_TRUE(zu::isMissing(qNaN));
  EXPECT_EQ(s5, 0);
  EXPECT_NEAR(mills5, 0.1928081047153157, 1e-16);
  EXPECT_EQ(sm20, 0);
  EXPECT_NEAR(millsm20 / 1.811283e87, 1.0, 1e-6);
  // Taylor branch of the interval probability against the difference of upper tails.
  EXPECT_NEAR(diff / direct, 1.0, 5e-12);  // the direct difference itself loses ~1e-12
}

// An overflow of moduleExp reached from inside another routine propagates unchanged through the
// guard: nothing in the library catches it.
TEST(ModuleExp, OverflowFromInsideExpm1) {
  volatile double sink = 0;
  EXPECT_EQ(zutest::runTrapping([&] { sink = zu::expm1(710.0); }), zu::fpcode::kOverflow);
  EXPECT_EQ(zutest::runTrapping([&] { sink = zu::expm1(709.0); }), 0u);
}

TEST(Normal, MillsRatioOverflowsBelowMinus37) {
  double out = 0;
  volatile int status = 0;
  EXPECT_EQ(zutest::runTrapping([&] { status = zu::millsRatio(-38.0, out); }), zu::fpcode::kOverflow);
}

// Values the F, t and beta functions must give exactly or by their stated conventions.
TEST(FAndBeta, ConventionsAndRegressions) {
  double tail0 = 0, tailHalfDf = 0, tailHugeDf = 0, fq = 0, bq = -1, bqTiny = -1, cdfHalf = 0, tHuge = 0;
  int fqStatus = -1, bqStatus = -1, bqTinyStatus = -1, hugeShape = 0;
  double I = 7, density = 7;
  ASSERT_EQ(zutest::runTrapping([&] {
              tail0 = zu::fUpperTail(0.0, 3.0, 10.0);
              // DBL_MAX/df1 overflowed (and trapped) for df1 < 1 in the guard against f df1 overflowing
              tailHalfDf = zu::fUpperTail(3.0, 0.5, 0.5);
              cdfHalf = zu::fCumulative(3.0, 0.5, zu::missingValue());
              // shapes above 2147483647: the incomplete beta refuses them, the tail reports -2
              tailHugeDf = zu::fUpperTail(2.0, 4.0, 1e10);
              hugeShape = zu::incompleteBeta(0.5, 3e9, 2.0, I, density);
              fqStatus = zu::fQuantile(0.95, 1.0, 20.0, fq);
              bqStatus = zu::betaQuantile(0.5, 2.0, 2.0, bq);
              // far lower tail with one shape below 1: the normal start lies decades above the
              // answer and 30 Newton steps from it did not reach it
              bqTinyStatus = zu::betaQuantile(1.7804923327442717e-37, 57.273774822509189, 0.31743260962849784, bqTiny);
              tHuge = zu::tCumulative(1.5, 1e10);  // above 2147483647: the normal limit
            }),
            0u);
  EXPECT_EQ(tail0, 1.0);
  EXPECT_NEAR(tailHalfDf, 0.3977567783173558, 1e-14);
  EXPECT_EQ(cdfHalf, 1.0);  // chi-square with a truncated to 0 degrees of freedom
  EXPECT_EQ(tailHugeDf, -2.0);
  EXPECT_EQ(hugeShape, 1);
  EXPECT_EQ(I, 7.0);  // outputs untouched
  EXPECT_EQ(fqStatus, 0);
  EXPECT_NEAR(fq, 4.35124350332928864, 1e-13);  // mpmath, dist_f_t.csv
  EXPECT_NEAR(std::sqrt(fq), 2.085963447, 1e-9);  // the two-sided 5 % t value for 20 df (published tables)
  EXPECT_EQ(bqStatus, 0);
  EXPECT_NEAR(bq, 0.5, 1e-15);
  EXPECT_EQ(bqTinyStatus, 0);
  EXPECT_NEAR(bqTiny, 0.24308948147039799, 1e-13);
  EXPECT_NEAR(tHuge, zu::normalCdf(1.5), 1e-15);
}

// The two-sided t quantile inverts the two-sided probability across the domain, including a
// probabilities of 1e-300 (the leading term) and 1e-120 (solved as given, not as 1 - (1 - p))
// and 1e9 degrees of freedom.
TEST(FAndBeta, TwoSidedTRoundTrip) {
  struct Case {
    double p, nu;
  } cases[] = {{1e-300, 3.0}, {1e-120, 3.0}, {1e-10, 1.0}, {0.5, 0.5}, {0.95, 20.0}, {0.999999, 2.0}, {0.95, 1e9}, {0.3, 1e6}};
  for (const auto& c : cases) {
    double q = 0, back = 0;
    int s1 = -1, s2 = -1;
    ASSERT_EQ(zutest::runTrapping([&] {
                s1 = zu::tTwoSidedQuantile(c.p, c.nu, q);
                s2 = zu::tTwoSidedProbability(q, c.nu, back);
              }),
              0u);
    ASSERT_EQ(s1, 0) << c.p << " " << c.nu;
    ASSERT_EQ(s2, 0);
    EXPECT_NEAR(back / c.p, 1.0, 1e-13) << c.p << " " << c.nu;
  }
}
