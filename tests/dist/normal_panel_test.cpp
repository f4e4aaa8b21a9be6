// The panel erfc against the scalar one, bit for bit, on both code paths (the dispatched one,
// AVX2 on a processor that has it, and the portable two-lane one).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dist/normal.h"
#include "dist/normal_panel.h"
#include "support/trapping.h"

namespace {

// Arguments across the covered range (0.46875, 26]: its ends and the region boundary at 4 with
// their neighbouring doubles, and a dense sweep with an irrational step (every exponent scale and
// both rational forms).
std::vector<double> coveredArguments() {
  std::vector<double> t = {std::nextafter(zu::kErfcPanelLow, 1.0), 0.5, 1.0, std::nextafter(4.0, 0.0), 4.0,
                           std::nextafter(4.0, 5.0), 5.0, 10.0, 20.0, 25.9, std::nextafter(26.0, 0.0), 26.0};
  for (double v = 0.47; v <= 26.0; v += 0.0137 * std::sqrt(2.0)) t.push_back(v);
  return t;
}

TEST(ErfcPanel, EveryLaneEqualsTheScalarErfc) {
  const std::vector<double> t = coveredArguments();
  for (const double v : t) ASSERT_TRUE(zu::erfcPanelCovers(v)) << v;
  // Panel lengths 1..16 and the whole table: full vectors and padded tails.
  for (int length : {1, 2, 3, 4, 5, 7, 8, 13, 16, static_cast<int>(t.size())}) {
    for (int path = 0; path < 2; ++path) {
      std::vector<double> out(t.size(), -1.0);
      ASSERT_EQ(zutest::runTrapping([&] {
                  for (std::size_t i = 0; i < t.size(); i += length) {
                    const int n = static_cast<int>(std::min<std::size_t>(length, t.size() - i));
                    if (path == 0) zu::erfcLargePanel(t.data() + i, n, out.data() + i);
                    else zu::erfcLargePanelPortable(t.data() + i, n, out.data() + i);
                  }
                }),
                0u);
      for (std::size_t i = 0; i < t.size(); ++i) {
        const double expected = zu::erfc(t[i]);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(out[i]), std::bit_cast<std::uint64_t>(expected))
            << "t = " << t[i] << " panel length " << length << (path == 0 ? " dispatched" : " portable")
            << (zu::erfcPanelUsesAvx2() ? " (AVX2)" : "") << ": " << out[i] << " vs " << expected;
      }
    }
  }
}

TEST(ErfcPanel, CoveredRangeExcludesTheScalarBranches) {
  struct Case {
    double t;
    bool covered;
  };
  const Case cases[] = {{0.0, false},  {0.46875, false}, {-1.0, false}, {26.000000000000004, false},
                        {30.0, false}, {NAN, false},     {0.46876, true}, {26.0, true}};
  for (const Case& c : cases) EXPECT_EQ(zu::erfcPanelCovers(c.t), c.covered) << c.t;
}

}  // namespace
