// Row-wise Cholesky factorisation in packed storage; see cholesky_row.h.
#include "linalg/cholesky_row.h"

#include <cmath>
#include <cstddef>

#include "linalg/vector_kernels.h"
#include "zuvarta/common.h"

namespace zu {

void CholeskyRow(int i, double* P, double tol) {
  if (i < 0) return;
  double* rowI = P + packedIndex(static_cast<std::size_t>(i), 0);
  for (int j = 0; j <= i; ++j) {
    const double* rowJ = P + packedIndex(static_cast<std::size_t>(j), 0);
    const double b = rowI[j] - DotContiguous(rowJ, rowI, j);
    if (j < i) {
      const double pivot = rowJ[j];
      rowI[j] = pivot != 0.0 ? b / pivot : 0.0;
    } else {
      // Quiet comparison: a NaN b gives a zero pivot instead of trapping.
      rowI[i] = greaterQuiet(b, tol) ? std::sqrt(b) : 0.0;
    }
  }
}

}  // namespace zu
