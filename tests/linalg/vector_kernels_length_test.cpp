// Vector kernels on both sides of the length from which they call the BLAS (512 elements): the
// same results (values chosen so that every partial sum is exact, whatever the order of the
// additions), negative increments walked from the far end, the first of equal magnitudes, and a
// floating-point error inside the call surfacing as the platform exception on both sides.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "linalg/vector_kernels.h"
#include "support/trapping.h"
#include "zuvarta/common.h"

namespace {

constexpr int kLengths[] = {3, 40, 511, 512, 513, 2000};

TEST(VectorKernelLengths, SameResultsBelowAndAboveTheLibraryLength) {
  for (int n : kLengths) {
    std::vector<double> x(n), y(n), strided(2 * static_cast<std::size_t>(n), 7.0), axpy(n);
    double dot = 0.0, dotBackward = 0.0, dotStrided = 0.0, absSum = 0.0, absStrided = 0.0, maxAbs = 0.0;
    double expectDot = 0.0, expectBackward = 0.0, expectAbs = 0.0, expectAbsStrided = 0.0;
    for (int i = 0; i < n; ++i) {
      x[i] = (i % 7) - 3.0;          // -3 .. 3
      y[i] = 0.5 * ((i % 5) - 2.0);  // -1 .. 1 in halves
      strided[2 * static_cast<std::size_t>(i)] = y[i];
    }
    x[n / 3] = -9.0;  // the largest magnitude, twice: the first one counts
    x[n - 1] = 9.0;
    for (int i = 0; i < n; ++i) {
      expectDot += x[i] * y[i];
      expectBackward += x[i] * y[n - 1 - i];  // increment -1 walks y from its far end
      expectAbs += std::fabs(x[i]);
      if (i % 2 == 0) expectAbsStrided += std::fabs(x[i]);
    }
    axpy = y;
    ASSERT_EQ(zutest::runTrapping([&] {
                dot = zu::Dot(x.data(), 1, y.data(), 1, n);
                dotBackward = zu::Dot(x.data(), 1, y.data(), -1, n);
                dotStrided = zu::Dot(x.data(), 1, strided.data(), 2, n);
                absSum = zu::AbsSum(x.data(), 1, n);
                absStrided = zu::AbsSum(x.data(), 2, (n + 1) / 2);
                maxAbs = zu::MaxAbs(x.data(), n);
                zu::Axpy(axpy.data(), x.data(), n, -0.5);
                zu::AxpyStrided(strided.data(), -2, x.data(), 1, n, 2.0);
              }),
              0u)
        << "n=" << n;
    EXPECT_EQ(dot, expectDot) << "n=" << n;
    EXPECT_EQ(dotBackward, expectBackward) << "n=" << n;
    EXPECT_EQ(dotStrided, expectDot) << "n=" << n;
    EXPECT_EQ(absSum, expectAbs) << "n=" << n;
    EXPECT_EQ(absStrided, expectAbsStrided) << "n=" << n;
    EXPECT_EQ(maxAbs, 9.0) << "n=" << n;
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(axpy[i], y[i] - 0.5 * x[i]) << "n=" << n << " i=" << i;
      // Increment -2: element i of x meets the strided element n - 1 - i.
      ASSERT_EQ(strided[2 * static_cast<std::size_t>(n - 1 - i)], y[n - 1 - i] + 2.0 * x[i]) << "n=" << n;
      ASSERT_EQ(strided[2 * static_cast<std::size_t>(i) + 1], 7.0) << "n=" << n;  // gaps untouched
    }
  }
}

TEST(VectorKernelLengths, ErrorsSurfaceAsThePlatformExceptionOnBothSides) {
  for (int n : {8, 600}) {
    std::vector<double> big(n, 1e300), y(n, 1e300), huge(n, 1.7e308);
    std::vector<double> inf(n, std::numeric_limits<double>::infinity()), zero(n, 0.0);
    double sink = 0.0;
    EXPECT_EQ(zutest::runTrapping([&] { sink = zu::Dot(big.data(), 1, big.data(), 1, n); }), zu::fpcode::kOverflow)
        << "n=" << n;
    EXPECT_EQ(zutest::runTrapping([&] { sink = zu::AbsSum(huge.data(), 1, n); }), zu::fpcode::kOverflow) << "n=" << n;
    EXPECT_EQ(zutest::runTrapping([&] { zu::Axpy(y.data(), big.data(), n, 1e10); }), zu::fpcode::kOverflow)
        << "n=" << n;
    EXPECT_EQ(zutest::runTrapping([&] { sink = zu::Dot(inf.data(), 1, zero.data(), 1, n); }), zu::fpcode::kInvalid)
        << "n=" << n;
    (void)sink;
  }
}

}  // namespace
