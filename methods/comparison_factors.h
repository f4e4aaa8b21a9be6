// Comparison factor matrix: one unit-length row per comparison, built from the Cholesky factor of
// the covariance of the means, so that the dot product of two rows is the correlation of the two
// comparison statistics.
#pragma once

#include <cstdint>

#include "zuvarta/records.h"

namespace zu {

// Comparison factor matrix of the comparison type (-1 all pairs, -2 each mean against the
// control, -5 each mean against the weighted average; -3 and -4 are read as -2) for the packed
// k x k covariance (null: the instance's). Returns m rows of k doubles, row-major, from pool
// (freed by the caller into the same pool), and writes m through count:
//   -1: rows G_i - G_j for the pairs (i, j), i < j, in enumeration order (m = k(k-1)/2);
//   -2: rows G_j - G_control for j != control in increasing order, negated for sidedness 'U'
//       (m = k-1);
//   -5: rows G_i - sum_l (w_l/W) G_l with w_l = 1 (unit weights) or 1/V_ll, W = sum w_l, or
//       G_i - (1/k) sum_l G_l when a weight is missing (m = k);
// G the lower Cholesky factor of the covariance (row by row at pivot tolerance 1e-12), each row
// then scaled to unit length (a zero row stays zero). Null, with count 0, when memory runs out,
// for any other type, or for the versus-control type with the control outside 0..k-1.
// With debug set the matrices are printed to the instance journal (V, G, U and UU` before and
// after the scaling, the contrast matrix L and LVL`).
double* BuildComparisonFactors(ZuInstanceHandle* handle, std::int32_t type, std::int32_t* count,
                               const double* covariance, ZuPool* pool);

}  // namespace zu
