// The studentized range's node values (see the header). Compiled into the library and into the
// generator that writes the shipped table, so both compute the same bits.
#include "dist/range_node_table.h"

#include "dist/elementary.h"
#include "dist/normal.h"

namespace zu {
namespace {

constexpr double kInvSqrt2Pi = 0.3989422804014327;
constexpr double kInvSqrt2 = 0.7071067811865476;

}  // namespace

// Phi(x) for x <= 0 and 1 - Phi(x) for x >= 0, bit for bit as normalCdf computes them.
RangeNodeValues computeRangeNode(double x) noexcept {
  const double tail = x > 0.0 ? 0.5 * erfc(x * kInvSqrt2) : 0.5 * erfc(-x * kInvSqrt2);
  return {kInvSqrt2Pi * moduleExp(-(0.5 * (x * x))), tail};
}

void fillRangeNodeTable(RangeNodeTable& t) noexcept {
  using T = RangeNodeTable;
  for (int j = -T::kHalfSpan; j <= T::kHalfSpan; ++j) {
    t.flat[j + T::kHalfSpan] = computeRangeNode(1.0 + static_cast<double>(j) / T::kResolution);
  }
  int next = 0;
  for (int level = 0; level < T::kLevels; ++level) {
    for (int side = 0; side < 2; ++side) {
      t.offset[level][side] = next;
      for (int j = 0; j < T::count(level); ++j, ++next) {
        const int steps = level == 0 ? (j + 1) * T::kResolution : (2 * j + 1) << (6 - level);  // in 1/64
        // Beyond the flat array (past 1 +- 16) the value computeRangeNode gives.
        const double x = 1.0 + (side == 0 ? 1.0 : -1.0) * steps / T::kResolution;
        const RangeNodeValues v = steps <= T::kHalfSpan ? t.at(side == 0 ? steps : -steps) : computeRangeNode(x);
        t.levelDensity[next] = v.density;
        t.levelLower[next] = v.lowerTerm;
        t.levelFloor[next] = v.density * T::kFloor;
      }
    }
  }
}

}  // namespace zu
