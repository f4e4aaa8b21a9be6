// Sweep operators on packed symmetric matrices; see sweep.h.
#include "linalg/sweep.h"

#include <cmath>
#include <cstddef>

#include "linalg/vector_kernels.h"
#include "zuvarta/common.h"

namespace zu {

namespace {

inline double* packedRow(double* P, int i) { return P + packedIndex(static_cast<std::size_t>(i), 0); }

}  // namespace

int SweepInvert(int n, double* P, double* work, double tol) {
  int singular = 0;
  for (int i = 0; i < n; ++i) {
    // Column i of the current matrix: along the packed row up to the diagonal, then down.
    double* rowI = packedRow(P, i);
    for (int j = 0; j <= i; ++j) work[j] = rowI[j];
    for (int j = i + 1; j < n; ++j) work[j] = packedRow(P, j)[i];
    const double d = work[i];

    if (lessQuiet(d, tol)) {
      for (int j = 0; j <= i; ++j) rowI[j] = 0.0;
      for (int j = i + 1; j < n; ++j) packedRow(P, j)[i] = 0.0;
      ++singular;
      continue;
    }

    // Every other row j: row j (elements 0..j) += coef_j * column i, with coef_j = work[j]/d
    // above the pivot and -work[j]/d below it. Row i itself is rewritten afterwards.
    for (int j = 0; j < n; ++j) {
      if (j == i) continue;
      const double coef = j < i ? work[j] / d : -work[j] / d;
      Axpy(packedRow(P, j), work, j + 1, coef);
    }
    for (int j = 0; j < i; ++j) rowI[j] = -work[j] / d;
    rowI[i] = 1.0 / d;
    for (int j = i + 1; j < n; ++j) packedRow(P, j)[i] = work[j] / d;
  }
  return singular;
}

void SweepPivot(double* P, int a, int n, char* status, double* work, double tol) {
  if (a < 0 || a >= n) return;
  double* rowA = packedRow(P, a);
  const double d = rowA[a];
  // Refused pivots; the comparisons are quiet so that a NaN pivot is swept rather than trapping.
  if (greaterEqualQuiet(tol, 0.0) ? lessEqualQuiet(d, tol) : lessEqualQuiet(std::fabs(d), -tol)) return;

  const bool wasSwept = status[a] == '1';
  status[a] = wasSwept ? '0' : '1';

  // Column a with the signs that make the stored mixed elements consistent.
  for (int j = 0; j < a; ++j) work[j] = rowA[j];
  work[a] = 0.0;
  for (int j = a + 1; j < n; ++j) {
    const double v = packedRow(P, j)[a];
    work[j] = ((status[j] == '1') == wasSwept) ? v : -v;
  }

  rowA[a] = 1.0 / d;

  for (int i = 0; i < a; ++i) {
    double m = rowA[i] / d;
    if (wasSwept != (status[i] == '1')) m = -m;
    Axpy(packedRow(P, i), work, i + 1, -m);
  }
  for (int i = a + 1; i < n; ++i) {
    double* rowI = packedRow(P, i);
    rowI[a] /= d;
    // work[a] = 0 leaves the element (i, a) just set unchanged.
    Axpy(rowI, work, i + 1, -rowI[a]);
  }
  for (int j = 0; j < a; ++j) rowA[j] = -rowA[j] / d;
}

}  // namespace zu
