// The studentized range's panel integrand against its one-node-at-a-time integrand, bit for bit,
// over a table of range widths c and numbers of means k and nodes of every kind: cached dyadic
// nodes, uncached ones, the floor region, the Taylor branch (c below 1e-4) and upper ends outside
// the panel erfc's range (x + c near 0 or beyond 36.7).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dist/studentized_range.h"
#include "support/trapping.h"

namespace {

std::vector<double> nodes() {
  std::vector<double> x;
  for (int level = 0; level <= 9; ++level) {  // the grids of the first ten halvings from x0 = 1
    const double h = std::ldexp(1.0, -level);
    for (double v = 1.0 - 0.5 * h; v > -14.0; v -= 7.0 * h) x.push_back(v);
    for (double v = 1.0 + 0.5 * h; v < 14.0; v += 7.0 * h) x.push_back(v);
  }
  for (double v = -40.0; v <= 40.0; v += 0.739) x.push_back(v);  // no table node
  x.insert(x.end(), {-1e-300, 0.0, 1e-300, 35.0, 37.0, 60.0, -60.0});
  return x;
}

TEST(RangePanelIntegrand, BitIdenticalToTheScalarIntegrand) {
  const std::vector<double> x = nodes();
  const double widths[] = {0.0, 5e-5, 9.99e-5, 1e-4, 0.3, 1.0, 3.7, 4.47, 5.6, 8.28, 20.0, 38.0};
  const int means[] = {1, 2, 3, 10, 50, 100, 1000};
  for (const int k : means) {
    for (const double c : widths) {
      // Every node once more at -c: the upper end x + c is then exactly 0.
      std::vector<double> all = x;
      for (const double v : x) all.push_back(v - c);
      std::vector<double> panel(all.size(), -1.0), scalar(all.size(), -2.0);
      int status = 0;
      ASSERT_EQ(zutest::runTrapping([&] {
                  for (std::size_t i = 0; i < all.size(); i += 16) {
                    const int n = static_cast<int>(std::min<std::size_t>(16, all.size() - i));
                    status |= zu::studentizedRangeIntegrandValues(k, c, all.data() + i, n, true, panel.data() + i);
                    status |= zu::studentizedRangeIntegrandValues(k, c, all.data() + i, n, false, scalar.data() + i);
                  }
                }),
                0u);
      ASSERT_EQ(status, 0) << "k " << k << " c " << c;
      for (std::size_t i = 0; i < all.size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(panel[i]), std::bit_cast<std::uint64_t>(scalar[i]))
            << "k " << k << " c " << c << " x " << all[i] << ": " << panel[i] << " vs " << scalar[i];
      }
    }
  }
}

TEST(RangePanelIntegrand, RejectsBadArguments) {
  const double x[17] = {};
  double out[17];
  EXPECT_EQ(zu::studentizedRangeIntegrandValues(0, 1.0, x, 4, true, out), 1);
  EXPECT_EQ(zu::studentizedRangeIntegrandValues(3, -1.0, x, 4, true, out), 1);
  EXPECT_EQ(zu::studentizedRangeIntegrandValues(3, 1.0, x, 17, true, out), 1);
  EXPECT_EQ(zu::studentizedRangeIntegrandValues(3, 1.0, x, -1, false, out), 1);
  EXPECT_EQ(zu::studentizedRangeIntegrandValues(3, 1.0, nullptr, 4, false, out), 1);
}

}  // namespace
