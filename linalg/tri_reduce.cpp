// Householder tridiagonalisation of a packed symmetric matrix and the back transformation of
// eigenvectors (TRED3 and TRBAK3 of EISPACK; Martin, Reinsch and Wilkinson, "Householder's
// tridiagonalization of a symmetric matrix", Numer. Math. 11 (1968) 181-195, Handbook II/2).
#include <cmath>
#include <cstddef>

#include "linalg/sym_eigen.h"
#include "linalg/vector_kernels.h"
#include "zuvarta/common.h"
#include "zuvarta/numeric.h"

namespace zu {

namespace {

inline double* packedRow(double* A, int i) { return A + packedIndex(static_cast<std::size_t>(i), 0); }
inline const double* packedRow(const double* A, int i) { return A + packedIndex(static_cast<std::size_t>(i), 0); }
}  // namespace

// Rows i = n-1 down to 0. Row i is scaled by scale = sum |A(i,k)|, k < i, into d[0..i-1]; the
// reflector I - u u^T / H with u = scale * (d[0..i-2], d[i-1] - g), g = -sign(d[i-1]) ||d||,
// annihilates A(i, 0..i-2). The leading block is updated as A - u q^T - q u^T with
// p = A u / H, q = p - (u^T p / 2H) u, two axpy operations per packed row. e[i] = scale * g
// couples rows i-1 and i; e2[i] = e[i]^2; a row whose scale is <= tiny is already reduced.
void TriReduce(int n, double* A, double* d, double* e, double* e2) {
  for (int i = n - 1; i >= 0; --i) {
    double* rowI = packedRow(A, i);
    double scale = 0.0;
    for (int k = 0; k < i; ++k) scale += std::fabs(rowI[k]);
    double h = 0.0;
    if (i == 0 || scale <= kSmallestNormal) {
      e[i] = 0.0;
      e2[i] = 0.0;
    } else {
      for (int k = 0; k < i; ++k) {
        d[k] = rowI[k] / scale;
        h += d[k] * d[k];
      }
      e2[i] = scale * scale * h;
      const double f = d[i - 1];
      const double g = f >= 0.0 ? -std::sqrt(h) : std::sqrt(h);
      e[i] = scale * g;
      h -= f * g;
      d[i - 1] = f - g;
      rowI[i - 1] = scale * d[i - 1];
      if (i >= 2) {
        // p_j, kept in e[0..i-1] (those entries are set only when their rows are reduced).
        double* p = e;
        for (int j = 0; j < i; ++j) p[j] = PackedRowDot(A, j, d, i) / h;
        const double hh = DotContiguous(p, d, i) / (h + h);
        for (int j = 0; j < i; ++j) p[j] -= hh * d[j];  // now q
        for (int j = 0; j < i; ++j) {
          double* rowJ = packedRow(A, j);
          Axpy(rowJ, p, j + 1, -d[j]);
          Axpy(rowJ, d, j + 1, -p[j]);
        }
      }
    }
    d[i] = rowI[i];
    rowI[i] = scale * std::sqrt(h);
  }
}

// z <- (I - u u^T / H) z for the reflectors of rows 1..n-1 (H = A(i,i)^2); the quotient is taken
// in two divisions to avoid underflow, and a reflector whose |A(i,i)| <= root-tiny is skipped.
void TriBackTransform(int n, const double* A, int m, double* Z) {
  for (int i = 1; i < n; ++i) {
    const double* rowI = packedRow(A, i);
    const double h = rowI[i];
    if (!(std::fabs(h) > kSqrtSmallestNormal)) continue;
    for (int j = 0; j < m; ++j) {
      double* z = Z + static_cast<std::size_t>(j) * static_cast<std::size_t>(n);
      const double s = Dot(rowI, 1, z, 1, i) / (-h) / h;
      Axpy(z, rowI, i, s);
    }
  }
}

}  // namespace zu
