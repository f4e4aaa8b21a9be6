// Vector kernels; see vector_kernels.h for the contracts.
//
// Length and the library. The level-1 BLAS pays from a few dozen elements on (its kernels are
// vectorised; below that the call is a wash), but loading the library (OpenBLAS: several
// thousand relocations and its thread pool) costs about 8 ms of CPU time, more than all the
// arithmetic of a small problem (the kernels of a one-way layout with ten groups see vectors of
// at most 55 elements). So vectors shorter than kLibraryLength are done here, in the plain order
// of the reference BLAS, under the same calling rule (MaskedCallScope: the same exceptions, the
// same environment afterwards); longer ones go to the BLAS, which is loaded on the first such call
// (dlopen of the library the build found, ZU_BLAS_LIBRARY) and resolved once for every thread
// (single-threaded when this code is the one that loads it, see loadBlas).
// Measured on the 2-core build machine, with the calling rule around both: a written-out dot
// product or axpy costs 170 ns at 4 elements, 258 ns at 128 and 563 ns at 512; the library's
// 176, 197 and 258 ns. The difference below kLibraryLength is at most a few hundred nanoseconds
// a call.
// If the library cannot be loaded the long vectors are done here too (the same results up to the
// order of the additions; the module could not have loaded at all when the library was a link
// dependency).
#include "linalg/vector_kernels.h"

#include <dlfcn.h>

#include <cmath>
#include <cstddef>
#include <cstring>

#include "zuvarta/common.h"
#include "zuvarta/fpenv.h"

#ifndef ZU_BLAS_LIBRARY
#define ZU_BLAS_LIBRARY "libopenblas.so.0"
#endif

namespace zu {

namespace {

// Vectors of at least this many elements go to the BLAS.
constexpr int kLibraryLength = 512;

// Level-1 BLAS, reference Fortran calling convention (arguments by address, 32-bit integers).
using DaxpyFunction = void (*)(const int* n, const double* alpha, const double* x, const int* incx, double* y,
                               const int* incy);
using DasumFunction = double (*)(const int* n, const double* x, const int* incx);
using DdotFunction = double (*)(const int* n, const double* x, const int* incx, const double* y, const int* incy);
using IdamaxFunction = int (*)(const int* n, const double* x, const int* incx);

struct Blas {
  DaxpyFunction daxpy = nullptr;
  DasumFunction dasum = nullptr;
  DdotFunction ddot = nullptr;
  IdamaxFunction idamax = nullptr;
};

Blas loadBlas() {
  Blas blas;
  // A library the process has loaded already (the host's own BLAS) keeps its settings. One this
  // code loads first runs on one thread: OpenBLAS splits a level-1 call of more than about 10000
  // elements among its threads, which then spin for a while after the call, costing more CPU time
  // than the memory-bound operation gains.
  void* library = dlopen(ZU_BLAS_LIBRARY, RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  if (library == nullptr) {
    library = dlopen(ZU_BLAS_LIBRARY, RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) return blas;
    using SetThreads = void (*)(int);
    const auto setThreads = reinterpret_cast<SetThreads>(dlsym(library, "openblas_set_num_threads"));
    if (setThreads != nullptr) setThreads(1);
  }
  // Kept loaded for the life of the process (the entries are used from any thread).
  Blas found;
  found.daxpy = reinterpret_cast<DaxpyFunction>(dlsym(library, "daxpy_"));
  found.dasum = reinterpret_cast<DasumFunction>(dlsym(library, "dasum_"));
  found.ddot = reinterpret_cast<DdotFunction>(dlsym(library, "ddot_"));
  found.idamax = reinterpret_cast<IdamaxFunction>(dlsym(library, "idamax_"));
  if (found.daxpy == nullptr || found.dasum == nullptr || found.ddot == nullptr || found.idamax == nullptr) {
    return blas;
  }
  return found;
}

// The library's entries for a vector of n elements: null below kLibraryLength (and null entries
// when the library cannot be loaded). The library is loaded on the first call with a long vector.
const Blas* libraryFor(int n) {
  if (n < kLibraryLength) return nullptr;
  static const Blas entries = loadBlas();  // thread-safe initialisation
  return &entries;
}

// Reference BLAS start of a strided walk: negative increments start from the far end.
inline std::ptrdiff_t startOf(int n, int inc) { return inc < 0 ? static_cast<std::ptrdiff_t>(1 - n) * inc : 0; }

// daxpy under the BLAS calling rule.
void maskedDaxpy(int n, double alpha, const double* x, int incx, double* y, int incy) {
  MaskedCallScope masked;
  const Blas* library = libraryFor(n);
  if (library != nullptr && library->daxpy != nullptr) {
    library->daxpy(&n, &alpha, x, &incx, y, &incy);
    return;
  }
  std::ptrdiff_t ix = startOf(n, incx), iy = startOf(n, incy);
  for (int i = 0; i < n; ++i, ix += incx, iy += incy) y[iy] += alpha * x[ix];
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
  const Blas* library = libraryFor(n);
  if (library != nullptr && library->dasum != nullptr) return library->dasum(&n, x, &incx);
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += std::fabs(x[static_cast<std::ptrdiff_t>(i) * incx]);
  return sum;
}

double Dot(const double* x, int incx, const double* y, int incy, int n) {
  if (n < 1) return 0.0;
  MaskedCallScope masked;
  const Blas* library = libraryFor(n);
  if (library != nullptr && library->ddot != nullptr) return library->ddot(&n, x, &incx, y, &incy);
  double sum = 0.0;
  std::ptrdiff_t ix = startOf(n, incx), iy = startOf(n, incy);
  for (int i = 0; i < n; ++i, ix += incx, iy += incy) sum += x[ix] * y[iy];
  return sum;
}

double MaxAbs(const double* x, int n) {
  if (n < 1) return 0.0;
  for (int i = 0; i < n; ++i) {
    if (std::isnan(x[i])) return missingValue();
  }
  const Blas* library = libraryFor(n);
  if (library != nullptr && library->idamax != nullptr) {
    const int one = 1;
    const int k = library->idamax(&n, x, &one);
    return k >= 1 ? std::fabs(x[k - 1]) : 0.0;
  }
  double largest = std::fabs(x[0]);  // the first of equal magnitudes
  for (int i = 1; i < n; ++i) {
    const double m = std::fabs(x[i]);
    if (m > largest) largest = m;
  }
  return largest;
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
