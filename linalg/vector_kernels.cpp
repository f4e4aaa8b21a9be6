// Vector kernels; see vector_kernels.h for the contracts.
#include "linalg/vector_kernels.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "zuvarta/common.h"
#include "zuvarta/fpenv.h"

// Level-1 BLAS, reference Fortran calling convention (arguments by address, 32-bit integers).
extern "C" {
void daxpy_(const int* n, const double* alpha, const double* x, const int* incx, double* y, const int* incy);
double dasum_(const int* n, const double* x, const int* incx);
double ddot_(const int* n, const double* x, const int* incx, const double* y, const int* incy);
int idamax_(const int* n, const double* x, const int* incx);
}

namespace zu {

namespace {

// daxpy under the BLAS calling rule.
void maskedDaxpy(int n, double alpha, const double* x, int incx, double* y, int incy) {
  MaskedCallScope masked;
  daxpy_(&n, &alpha, x, &incx, y, &incy);
}

// Length below which the copy of AxpyTo with alpha = 0 is a plain loop rather than memcpy.
constexpr int kBulkCopyLength = 13;

}  // namespace

void AxpyTo(double* dst, const double* y, const double* x, int n, double alpha) {
  if (n < 1) return;
  if (dst == y) {
    Axpy(dst, x, n, alpha);
    return;
  }
  if (alpha == 0.0) {
    if (n >= kBulkCopyLength) {
      std::memcpy(dst, y, static_cast<std::size_t>(n) * sizeof(double));
    } else {
      for (int i = 0; i < n; ++i) dst[i] = y[i];
    }
    return;
  }
  for (int i = 0; i < n; ++i) dst[i] = alpha * x[i] + y[i];
}

void Axpy(double* y, const double* x, int n, double alpha) {
  if (n < 1 || alpha == 0.0) return;
  if (n <= 2) {
    y[0] += alpha * x[0];
    if (n == 2) y[1] += alpha * x[1];
    return;
  }
  maskedDaxpy(n, alpha, x, 1, y, 1);
}

void AxpyStrided(double* y, int incy, const double* x, int incx, int n, double alpha) {
  if (n < 1 || alpha == 0.0) return;
  if (n <= 2) {
    // Negative increments start from the far end, as daxpy does.
    const std::ptrdiff_t ix = incx < 0 ? static_cast<std::ptrdiff_t>(1 - n) * incx : 0;
    const std::ptrdiff_t iy = incy < 0 ? static_cast<std::ptrdiff_t>(1 - n) * incy : 0;
    y[iy] += alpha * x[ix];
    if (n == 2) y[iy + incy] += alpha * x[ix + incx];
    return;
  }
  maskedDaxpy(n, alpha, x, incx, y, incy);
}

double AbsSum(const double* x, int incx, int n) {
  if (n < 1 || incx <= 0) return 0.0;
  for (int i = 0; i < n; ++i) {
    if (std::isnan(x[static_cast<std::ptrdiff_t>(i) * incx])) return missingValue();
  }
  MaskedCallScope masked;
  return dasum_(&n, x, &incx);
}

double Dot(const double* x, int incx, const double* y, int incy, int n) {
  if (n < 1) return 0.0;
  MaskedCallScope masked;
  return ddot_(&n, x, &incx, y, &incy);
}

double MaxAbs(const double* x, int n) {
  if (n < 1) return 0.0;
  for (int i = 0; i < n; ++i) {
    if (std::isnan(x[i])) return missingValue();
  }
  const int one = 1;
  const int k = idamax_(&n, x, &one);
  return k >= 1 ? std::fabs(x[k - 1]) : 0.0;
}

void Scale(double* dst, const double* src, int n, double alpha) {
  for (int i = 0; i < n; ++i) dst[i] = alpha * src[i];
}

void Rotate(double* x, int incx, double* y, int incy, int n, double c, double s) {
  std::ptrdiff_t ix = incx < 0 ? static_cast<std::ptrdiff_t>(1 - n) * incx : 0;
  std::ptrdiff_t iy = incy < 0 ? static_cast<std::ptrdiff_t>(1 - n) * incy : 0;
  for (int i = 0; i < n; ++i, ix += incx, iy += incy) {
    const double xi = x[ix];
    const double yi = y[iy];
    x[ix] = c * xi + s * yi;
    y[iy] = c * yi - s * xi;
  }
}

double DotContiguous(const double* x, const double* y, int n) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += x[i] * y[i];
  return sum;
}

double DotStep(const double* p, int step, const double* q, int n) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += p[static_cast<std::ptrdiff_t>(i) * step] * q[i];
  return sum;
}

double PackedRowDot(const double* A, int r, const double* x, int n) {
  if (n < 1) return 0.0;
  const std::size_t ur = static_cast<std::size_t>(r);
  const double* row = A + ur * (ur + 1) / 2;
  const int along = r + 1 < n ? r + 1 : n;
  double sum = 0.0;
  for (int k = 0; k < along; ++k) sum += row[k] * x[k];
  // Down the packed column: A(k, r) for k > r sits at k(k+1)/2 + r.
  std::size_t idx = (ur + 1) * (ur + 2) / 2 + ur;
  for (int k = r + 1; k < n; ++k) {
    sum += A[idx] * x[k];
    idx += static_cast<std::size_t>(k) + 1;
  }
  return sum;
}

}  // namespace zu
