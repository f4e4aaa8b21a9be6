// Edge cases and exception paths of the elementary and normal functions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dist/elementary.h"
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

TEST(ModulePow, SpecialCases) {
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

TEST(Normal, MillsRatioOverflowsBelowMinus37) {
  double out = 0;
  volatile int status = 0;
  EXPECT_EQ(zutest::runTrapping([&] { status = zu::millsRatio(-38.0, out); }), zu::fpcode::kOverflow);
}
