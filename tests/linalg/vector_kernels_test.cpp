// Vector kernels: results, the no-op and direct paths, NaN handling of MaxAbs and AbsSum, and the
// BLAS calling rule (a floating-point error inside a library call surfaces as the module's
// platform exception, and the trapping environment is back after every call).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "linalg/vector_kernels.h"
#include "support/trapping.h"
#include "zuvarta/common.h"

namespace {

volatile double gZero = 0.0;

TEST(VectorKernels, AxpyFamilyAcrossDirectAndLibraryLengths) {
  for (int n : {1, 2, 3, 7, 13, 40}) {
    std::vector<double> x(n), y(n), dst(n), viaAxpy, viaStrided(2 * n, 5.0), expect(n);
    for (int i = 0; i < n; ++i) {
      x[i] = 0.5 * i - 1.0;
      y[i] = 3.0 - i;
      expect[i] = -2.0 * x[i] + y[i];
    }
    viaAxpy = y;
    for (int i = 0; i < n; ++i) viaStrided[2 * i] = y[i];
    std::vector<double> inPlace = y;
    ASSERT_EQ(zutest::runTrapping([&] {
                zu::AxpyTo(dst.data(), y.data(), x.data(), n, -2.0);
                zu::AxpyTo(inPlace.data(), inPlace.data(), x.data(), n, -2.0);
                zu::Axpy(viaAxpy.data(), x.data(), n, -2.0);
                zu::AxpyStrided(viaStrided.data(), 2, x.data(), 1, n, -2.0);
              }),
              0u);
    for (int i = 0; i < n; ++i) {
      EXPECT_DOUBLE_EQ(dst[i], expect[i]) << "n=" << n;
      EXPECT_DOUBLE_EQ(inPlace[i], expect[i]) << "n=" << n;
      EXPECT_DOUBLE_EQ(viaAxpy[i], expect[i]) << "n=" << n;
      EXPECT_DOUBLE_EQ(viaStrided[2 * i], expect[i]) << "n=" << n;
      EXPECT_EQ(viaStrided[2 * i + 1], 5.0);  // untouched gaps
    }
  }
}

TEST(VectorKernels, AxpyToWithZeroAlphaCopiesEvenWhereXIsNaN) {
  for (int n : {2, 12, 13, 30}) {
    std::vector<double> x(n, zu::missingValue()), y(n), dst(n, 9.0);
    for (int i = 0; i < n; ++i) y[i] = i * 1.25;
    std::vector<double> same = y;
    ASSERT_EQ(zutest::runTrapping([&] {
                zu::AxpyTo(dst.data(), y.data(), x.data(), n, 0.0);
                zu::AxpyTo(same.data(), same.data(), x.data(), n, 0.0);
                zu::Axpy(same.data(), x.data(), n, 0.0);
              }),
              0u);
    EXPECT_EQ(dst, y);
    EXPECT_EQ(same, y);
  }
}

TEST(VectorKernels, SumsDotsMaxAbsScaleRotate) {
  const std::vector<double> x = {1.0, -2.0, 3.0, -4.0, 5.0, -6.0};
  const std::vector<double> y = {0.5, 0.25, -1.0, 2.0, 0.0, 1.0};
  const std::vector<double> equalMagnitudes = {-3.0, 3.0};
  std::vector<double> P = {1, 2, 3, 4, 5, 6};  // packed 3x3: rows (1), (2 3), (4 5 6)
  const std::vector<double> v3 = {1.0, 10.0, 100.0};
  double absAll = 0, absStride = 0, dot = 0, dotStride = 0, maxAbs = 0, maxEqual = 0, maxEmpty = 1, dotC = 0,
         dotStep = 0, row0 = 0, row1 = 0, row2 = 0;
  std::vector<double> scaled(6), rx = {1.0, 2.0}, ry = {3.0, 4.0};
  ASSERT_EQ(zutest::runTrapping([&] {
              absAll = zu::AbsSum(x.data(), 1, 6);
              absStride = zu::AbsSum(x.data(), 2, 3);
              dot = zu::Dot(x.data(), 1, y.data(), 1, 6);
              dotStride = zu::Dot(x.data(), 2, y.data(), 2, 3);
              maxAbs = zu::MaxAbs(x.data(), 6);
              maxEqual = zu::MaxAbs(equalMagnitudes.data(), 2);
              maxEmpty = zu::MaxAbs(x.data(), 0);
              dotC = zu::DotContiguous(x.data(), y.data(), 6);
              dotStep = zu::DotStep(x.data(), 3, y.data(), 2);
              row0 = zu::PackedRowDot(P.data(), 0, v3.data(), 3);
              row1 = zu::PackedRowDot(P.data(), 1, v3.data(), 3);
              row2 = zu::PackedRowDot(P.data(), 2, v3.data(), 3);
              zu::Scale(scaled.data(), x.data(), 6, -0.5);
              zu::Rotate(rx.data(), 1, ry.data(), 1, 2, 0.6, 0.8);
            }),
            0u);
  EXPECT_EQ(absAll, 21.0);
  EXPECT_EQ(absStride, 9.0);
  EXPECT_DOUBLE_EQ(dot, 0.5 - 0.5 - 3.0 - 8.0 + 0.0 - 6.0);
  EXPECT_DOUBLE_EQ(dotStride, 0.5 - 3.0 + 0.0);
  EXPECT_DOUBLE_EQ(dotC, dot);
  EXPECT_DOUBLE_EQ(dotStep, 1.0 * 0.5 + (-4.0) * 0.25);
  EXPECT_EQ(maxAbs, 6.0);
  EXPECT_EQ(maxEqual, 3.0);
  EXPECT_EQ(maxEmpty, 0.0);
  // Full matrix [[1 2 4] [2 3 5] [4 5 6]] times (1, 10, 100).
  EXPECT_EQ(row0, 1 + 20 + 400);
  EXPECT_EQ(row1, 2 + 30 + 500);
  EXPECT_EQ(row2, 4 + 50 + 600);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(scaled[i], -0.5 * x[i]);
  EXPECT_DOUBLE_EQ(rx[0], 0.6 * 1 + 0.8 * 3);
  EXPECT_DOUBLE_EQ(ry[0], 0.6 * 3 - 0.8 * 1);
  EXPECT_DOUBLE_EQ(rx[1], 0.6 * 2 + 0.8 * 4);
  EXPECT_DOUBLE_EQ(ry[1], 0.6 * 4 - 0.8 * 2);
}

TEST(VectorKernels, MaxAbsAndAbsSumReturnMissingForNaNWithoutRaising) {
  // NaN at several positions and lengths (the library raises invalid for some lengths only).
  for (int n : {1, 2, 5, 16, 33}) {
    for (int pos : {0, n / 2, n - 1}) {
      std::vector<double> x(n, 1.5);
      x[pos] = (pos % 2 == 0) ? zu::missingValue() : std::numeric_limits<double>::quiet_NaN();
      double maxAbs = 0.0, absSum = 0.0;
      ASSERT_EQ(zutest::runTrapping([&] {
                  maxAbs = zu::MaxAbs(x.data(), n);
                  absSum = zu::AbsSum(x.data(), 1, n);
                }),
                0u)
          << "n=" << n << " pos=" << pos;
      EXPECT_TRUE(zu::isMissing(maxAbs));
      EXPECT_TRUE(zu::isMissing(absSum));
    }
  }
}

TEST(VectorKernels, OverflowInsideLibraryCallRaisesThePlatformOverflow) {
  std::vector<double> big(8, 1e300);
  std::vector<double> y(8, 1e300);
  double sink = 0.0;
  EXPECT_EQ(zutest::runTrapping([&] { sink = zu::Dot(big.data(), 1, big.data(), 1, 8); }), zu::fpcode::kOverflow);
  // Storage lives outside the trapping call: the platform exception leaves it without unwinding.
  std::vector<double> huge(8, 1.7e308);
  EXPECT_EQ(zutest::runTrapping([&] { sink = zu::AbsSum(huge.data(), 1, 8); }), zu::fpcode::kOverflow);
  EXPECT_EQ(zutest::runTrapping([&] { zu::Axpy(y.data(), big.data(), 8, 1e10); }), zu::fpcode::kOverflow);
  // Invalid operation (infinity times zero) inside ddot.
  std::vector<double> inf(4, std::numeric_limits<double>::infinity()), zero(4, 0.0);
  EXPECT_EQ(zutest::runTrapping([&] { sink = zu::Dot(inf.data(), 1, zero.data(), 1, 4); }), zu::fpcode::kInvalid);
  (void)sink;
}

TEST(VectorKernels, TrappingEnvironmentIsBackAfterLibraryCalls) {
  std::vector<double> x(10, 2.0), y(10, 1.0);
  // After a successful library call the module's own division by zero still traps.
  EXPECT_EQ(zutest::runTrapping([&] {
              zu::Axpy(y.data(), x.data(), 10, 0.5);
              volatile double r = zu::Dot(x.data(), 1, y.data(), 1, 10) / gZero;
              (void)r;
            }),
            zu::fpcode::kDivideByZero);
  EXPECT_EQ(y[0], 2.0);
}

}  // namespace
