// The range integral a level at a time against the node-by-node integrator, bit for bit, on every
// instruction-set path, over numbers of means k and widths c that take every branch of the
// integrand (Cody's three regions of erfc, both ends positive, ends of either sign, nodes below
// the floor on either side, first-pass walks past the table, convergence at different levels),
// and what it declines.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "dist/range_line_integral.h"
#include "dist/studentized_range.h"
#include "support/trapping.h"

namespace {

std::vector<double> widths() {
  // Up to 40: upper ends past Cody's last region and past exp's normal range (t^2 > 708.4).
  std::vector<double> c = {1e-3, 0.0123, 0.1, 0.3, 0.6629, 1.0, 2.0, 3.314, 4.0, 5.656854249492381, 8.0, 12.0, 20.0,
                           25.0, 30.0, 33.0, 36.8, 40.0};
  for (double v = 0.05; v < 25.0; v += 0.173 * std::sqrt(2.0)) c.push_back(v);  // 102 more
  return c;
}

TEST(RangeLineIntegral, BitIdenticalToTheNodeByNodeIntegral) {
  const std::vector<double> c = widths();
  const int means[] = {2, 3, 4, 10, 20, 50, 100, 1000, 100000};
  const zu::RangeLinePath paths[] = {zu::RangeLinePath::kBest, zu::RangeLinePath::kAvx512, zu::RangeLinePath::kAvx2,
                                     zu::RangeLinePath::kPortable};
  for (const int k : means) {
    std::vector<double> reference(c.size()), level(c.size() * 4);
    std::vector<int> referenceStatus(c.size()), levelStatus(c.size() * 4);
    ASSERT_EQ(zutest::runTrapping([&] {
                for (std::size_t i = 0; i < c.size(); ++i) {
                  referenceStatus[i] = zu::studentizedRangeEqualScaleIntegral(k, c[i], false, zu::RangeLinePath::kBest,
                                                                             &reference[i]);
                  for (int p = 0; p < 4; ++p) {
                    levelStatus[i * 4 + p] =
                        zu::studentizedRangeEqualScaleIntegral(k, c[i], true, paths[p], &level[i * 4 + p]);
                  }
                }
              }),
              0u)
        << "k " << k;
    for (std::size_t i = 0; i < c.size(); ++i) {
      ASSERT_EQ(referenceStatus[i], 0) << "k " << k << " c " << c[i];
      for (int p = 0; p < 4; ++p) {
        // Every width here is one the level-at-a-time integral serves.
        ASSERT_EQ(levelStatus[i * 4 + p], 0) << "k " << k << " c " << c[i] << " path " << p;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(level[i * 4 + p]), std::bit_cast<std::uint64_t>(reference[i]))
            << "k " << k << " c " << c[i] << " path " << p << ": " << level[i * 4 + p] << " vs " << reference[i];
      }
    }
  }
}

TEST(RangeLineIntegral, BatchesGiveTheSameAsOneAtATime) {
  // 21 widths (more than two batches), some outside what is served.
  std::vector<double> c;
  for (int i = 0; i < 21; ++i) c.push_back(i == 5 ? 0.0 : (i == 13 ? 400.0 : 0.2 + 1.17 * i));
  for (const int k : {3, 10, 100}) {
    std::vector<double> batch(c.size(), -1.0), single(c.size(), -1.0);
    std::vector<int> batchStatus(c.size()), singleStatus(c.size());
    ASSERT_EQ(zutest::runTrapping([&] {
                zu::equalScaleLineIntegrals(k, c.data(), static_cast<int>(c.size()), zu::rangeFloorEdge(k), batch.data(),
                                            batchStatus.data());
                for (std::size_t i = 0; i < c.size(); ++i)
                  singleStatus[i] = zu::equalScaleLineIntegral(k, c[i], zu::rangeFloorEdge(k), &single[i]);
              }),
              0u);
    for (std::size_t i = 0; i < c.size(); ++i) {
      EXPECT_EQ(batchStatus[i], singleStatus[i]) << "k " << k << " c " << c[i];
      EXPECT_EQ(batchStatus[i], (i == 5 || i == 13) ? -1 : 0) << "k " << k << " c " << c[i];
      EXPECT_EQ(std::bit_cast<std::uint64_t>(batch[i]), std::bit_cast<std::uint64_t>(single[i])) << "k " << k << " c " << c[i];
    }
  }
}

TEST(RangeLineIntegral, DeclinesWhatItDoesNotServe) {
  struct Case {
    int k;
    double c;
  };
  // c below 1e-3 (the Taylor branch) or above 200; fewer than two means.
  const Case cases[] = {{10, 0.0}, {10, 9.99e-4}, {10, 200.00000000000003}, {10, 400.0}, {1, 3.0}, {0, 3.0}};
  for (const Case& q : cases) {
    double value = -1.0;
    EXPECT_EQ(zu::equalScaleLineIntegral(q.k, q.c, zu::rangeFloorEdge(q.k), &value), -1) << q.k << " " << q.c;
    EXPECT_EQ(value, -1.0);
  }
  double value = -1.0;
  EXPECT_EQ(zu::equalScaleLineIntegral(10, 3.0, NAN, &value), -1);
  // The probability still comes from the node-by-node integrator there: k = 2, P(c) = erf(c/2).
  zu::StudentizedRangeRecord r{};
  r.requestFlags = 1;
  r.k = 2;
  r.nu = NAN;
  r.criticalValue = 400.0;
  ASSERT_EQ(zu::studentizedRangeDistribution(&r), 0);
  EXPECT_NEAR(r.probability, 1.0, 1e-12);
}

TEST(RangeLineIntegral, NodeValuesAreTheNormalDensityAndTail) {
  // On the table's grid (1 + j/64) and off it (beyond 1 +- 16, between nodes): phi(x) and
  // Phi(-|x|) against the C library's exp and erfc.
  for (double x : {-15.0, -3.5, 0.0, 1.0, 1.015625, 2.5, 17.0, 17.5, 0.3333}) {
    const zu::RangeNodeValues v = zu::rangeNodeValues(x);
    EXPECT_NEAR(v.density, std::exp(-0.5 * x * x) / std::sqrt(2.0 * M_PI), 1e-16 + 1e-15 * v.density) << x;
    const double tail = 0.5 * std::erfc(std::fabs(x) / std::sqrt(2.0));
    EXPECT_NEAR(v.lowerTerm, tail, 1e-13 * tail + 1e-300) << x;
  }
}

// The table compiled into the library (written by a generator at build time) is the table the
// library's functions compute, bit for bit, entry by entry.
TEST(RangeLineIntegral, ShippedNodeTableIsTheComputedOne) {
  auto computed = std::make_unique<zu::RangeNodeTable>();
  ASSERT_EQ(zutest::runTrapping([&] {
              zu::fillRangeNodeTable(*computed);
              return 0;
            }),
            0);
  const zu::RangeNodeTable& shipped = zu::rangeNodeTable();
  auto same = [](double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); };
  int differing = 0;
  for (int j = 0; j < zu::RangeNodeTable::kSize; ++j) {
    if (!same(shipped.flat[j].density, computed->flat[j].density) ||
        !same(shipped.flat[j].lowerTerm, computed->flat[j].lowerTerm)) {
      ADD_FAILURE() << "flat entry " << j;
      if (++differing > 5) return;
    }
  }
  for (int i = 0; i < zu::RangeNodeTable::kLevelNodes; ++i) {
    if (!same(shipped.levelDensity[i], computed->levelDensity[i]) || !same(shipped.levelLower[i], computed->levelLower[i]) ||
        !same(shipped.levelFloor[i], computed->levelFloor[i])) {
      ADD_FAILURE() << "level entry " << i;
      if (++differing > 5) return;
    }
  }
  for (int l = 0; l < zu::RangeNodeTable::kLevels; ++l) {
    EXPECT_EQ(shipped.offset[l][0], computed->offset[l][0]) << l;
    EXPECT_EQ(shipped.offset[l][1], computed->offset[l][1]) << l;
  }
  // The table is not all zeros or all one value: the density at 1 and at 1 + 1/64 differ.
  EXPECT_GT(shipped.at(0).density, shipped.at(1).density);
  EXPECT_GT(shipped.at(0).density, 0.24);
}

}  // namespace
