// The studentized range's equal-scale integral over the line at infinite nu,
//   P(c) = int phi(x) max(k D^(k-1), 1e-10) dx,  D = Phi(x + c) - Phi(x),
// by the trapezoidal rule from x0 = 1 with step 1 (eps 1e-10, 12 halvings, tolerance eps^(3/4),
// absolute-or-relative test), a whole halving level at a time: the same nodes, the same terms and
// the same sums in the same order as trapezoidIntegrate with that integrand (dist/integrate.h), so
// the result is bit for bit the same; and the node table both evaluations read.
#pragma once

#include "dist/range_node_table.h"

namespace zu {

// The values at x: from the node table when x is one of its nodes (1 + j/64, |j| <= 1024, the
// grids of the first six halvings), else computed. Both give the same bits.
RangeNodeValues rangeNodeValues(double x) noexcept;

// Floor edge a* of the integrand for k means: k Phi(a*)^(k-1) = 1e-10/2 (-infinity for k < 2).
// Every node with x + c <= a* or x >= -a* has k D^(k-1) below the floor and takes 1e-10.
double rangeFloorEdge(int k) noexcept;

// Instruction-set paths of equalScaleLineIntegral (tests compare them).
enum class RangeLinePath { kBest, kAvx512, kAvx2, kPortable };

// The integral above for k means at width c, with floorEdge = rangeFloorEdge(k). Returns 0 with
// *value set (bit for bit trapezoidIntegrate's result), or -1 when it declines: c outside
// [1e-3, 200], k < 2, a walk or level longer than it keeps, or any value trapezoidIntegrate would
// stop at (then nothing is written and the caller integrates node by node, which reproduces the
// failure). kAvx512 and kAvx2 fall back to the next path on a processor without them.
int equalScaleLineIntegral(int k, double c, double floorEdge, double* value,
                           RangeLinePath path = RangeLinePath::kBest) noexcept;

// Integrals evaluated together (their early nodes in one vector evaluation).
inline constexpr int kRangeLineBatch = 8;

// The integrals at widths c[0..m), any m: status[i] and values[i] as equalScaleLineIntegral gives
// them one at a time (values[i] untouched where status[i] is -1), bit for bit; kRangeLineBatch at
// a time, so that the vector code has many nodes in flight.
void equalScaleLineIntegrals(int k, const double* c, int m, double floorEdge, double* values, int* status,
                             RangeLinePath path = RangeLinePath::kBest) noexcept;

}  // namespace zu
