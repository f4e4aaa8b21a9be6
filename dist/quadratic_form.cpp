// Quadratic forms under a packed symmetric matrix (see quadratic_form.h).
#include "dist/quadratic_form.h"

#include <cstddef>

namespace zu {

// q' A q and Q' A Q from the packed lower triangle.
// m = 1: s = sum_i q_i (2 sum_{j<i} A(i,j) q_j + A(i,i) q_i), each packed row read once.
// m > 1: for each q_r, work = A q_r (row i: the stored part j <= i, then for j > i the element
// stored in row j), then out[r(r+1)/2 + t] = q_t' work for t = 0..r. Inner sums are contiguous
// dot products except the column part of A q_r, which strides through the packed rows.
// Accuracy: ordinary summation, error bounded by n eps sum |q_i||A_ij||q_j|.
void packedQuadraticForm(const double* A, std::int32_t n, const double* Q, std::int32_t m, double* out,
                         double* work, std::int32_t accumulate) noexcept {
  if (m <= 0) return;
  const std::size_t count = static_cast<std::size_t>(m) * (static_cast<std::size_t>(m) + 1) / 2;
  if (n <= 0) {
    if (!accumulate)
      for (std::size_t i = 0; i < count; ++i) out[i] = 0.0;
    return;
  }
  const std::size_t nn = static_cast<std::size_t>(n);
  if (m == 1) {
    double s = 0.0;
    const double* row = A;
    for (std::size_t i = 0; i < nn; ++i) {
      double inner = 0.0;
      for (std::size_t j = 0; j < i; ++j) inner += row[j] * Q[j];
      s += Q[i] * (2.0 * inner + row[i] * Q[i]);
      row += i + 1;
    }
    out[0] = accumulate ? out[0] + s : s;
    return;
  }
  for (std::size_t r = 0; r < static_cast<std::size_t>(m); ++r) {
    const double* q = Q + r * nn;
    const double* row = A;
    for (std::size_t i = 0; i < nn; ++i) {
      double v = 0.0;
      for (std::size_t j = 0; j <= i; ++j) v += row[j] * q[j];
      work[i] = v;
      row += i + 1;
    }
    // Upper part: A(i, j) for j > i is stored in row j at j(j+1)/2 + i.
    row = A;
    for (std::size_t j = 0; j < nn; ++j) {
      const double qj = q[j];
      for (std::size_t i = 0; i < j; ++i) work[i] += row[i] * qj;
      row += j + 1;
    }
    double* o = out + r * (r + 1) / 2;
    for (std::size_t t = 0; t <= r; ++t) {
      const double* qt = Q + t * nn;
      double s = 0.0;
      for (std::size_t i = 0; i < nn; ++i) s += qt[i] * work[i];
      o[t] = accumulate ? o[t] + s : s;
    }
  }
}

}  // namespace zu
