// The studentized range's node table: the c-independent values of the equal-scale line integrand
// (dist/range_line_integral.h) at the nodes of its first levels. The table is computed when the
// library is built (a generator runs fillRangeNodeTable and writes the values out exactly) and
// ships as constant data: a process maps the pages it reads instead of computing some two
// thousand exponentials and tails and touching 27 fresh pages on its first probability.
// tests/maxdist/range_line_integral_test.cpp recomputes it and compares bit for bit.
#pragma once

namespace zu {

// The c-independent parts of the integrand at node x: phi(x) and the lower end's
// distribution-function term of normalCdfDifference(x + c, x, c) (Phi(-x) for x > 0, else Phi(x)).
struct RangeNodeValues {
  double density;    // 0.3989422804014327 e^(-x^2/2)
  double lowerTerm;  // Phi(-x) (x > 0) or Phi(x)
};

// The values at x, computed.
RangeNodeValues computeRangeNode(double x) noexcept;

// The values at x = 1 + j/64, |j| <= 1024 (the grids of the first pass and of the first six
// halvings over |x - 1| <= 16) in one flat array for single lookups, and each level's nodes in
// walking order, side by side: level 0 x = 1 +- (j + 1), j < 48; level l x = 1 +- (2j + 1) 2^-l,
// j < 24 2^(l-1) (side 0 above 1, side 1 below); the same values, and the term phi(x) 1e-10 of a
// node below the floor.
struct RangeNodeTable {
  static constexpr int kResolution = 64;
  static constexpr int kHalfSpan = 1024;
  static constexpr int kSize = 2 * kHalfSpan + 1;
  static constexpr int kLevels = 7;
  static constexpr double kFloor = 1e-10;  // the integrand's floor on k D^(k-1)
  // Nodes kept a side: level 0 48 (the first pass rarely walks further), level l 24 2^(l-1), out
  // to x = 1 +- 24 (the integral's early levels are evaluated that far ahead of the walk's stop).
  static constexpr int count(int level) { return level == 0 ? 48 : 24 << (level - 1); }
  static constexpr int kLevelNodes = 2 * (48 + 24 + 48 + 96 + 192 + 384 + 768);

  const RangeNodeValues& at(int j) const { return flat[j + kHalfSpan]; }  // x = 1 + j/64
  const double* density(int level, int side) const { return levelDensity + offset[level][side]; }
  const double* lower(int level, int side) const { return levelLower + offset[level][side]; }
  const double* floorTerm(int level, int side) const { return levelFloor + offset[level][side]; }  // phi(x) 1e-10

  RangeNodeValues flat[kSize];
  double levelDensity[kLevelNodes];
  double levelLower[kLevelNodes];
  double levelFloor[kLevelNodes];
  int offset[kLevels][2];
};

// Computes every entry of the table.
void fillRangeNodeTable(RangeNodeTable& table) noexcept;

// The table as built with the library (immutable, shared by every thread).
const RangeNodeTable& rangeNodeTable() noexcept;

}  // namespace zu
