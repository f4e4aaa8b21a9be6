// Quadratic forms q' A q and Q' A Q of vectors under a packed symmetric matrix.
#pragma once

#include <cstdint>

namespace zu {

// A: packed symmetric n x n (lower triangle row by row, (i, j) at i(i+1)/2 + j).
// Q: m vectors of length n, one after another. out: m(m+1)/2 doubles in the same packing,
// out[r(r+1)/2 + t] = q_t' A q_r for t <= r (m = 1: the single value q' A q).
// work: n doubles, needed only when m > 1 (may be null for m = 1).
// accumulate != 0 adds to out instead of overwriting. n <= 0 makes every output 0 (adds 0);
// m <= 0 does nothing.
void packedQuadraticForm(const double* A, std::int32_t n, const double* Q, std::int32_t m, double* out,
                         double* work, std::int32_t accumulate) noexcept;

}  // namespace zu
