// Helpers of the linear-algebra tests: deterministic random matrices, matrices with a chosen
// spectrum, and the LAPACK reference routines (used by the tests only, as an independent check).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

extern "C" {
void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w, double* work,
            const int* lwork, int* info, std::size_t, std::size_t);
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a, const int* lda, double* s,
             double* u, const int* ldu, double* vt, const int* ldvt, double* work, const int* lwork, int* info,
             std::size_t, std::size_t);
}

namespace lt {

inline constexpr double kEps = 2.220446049250313e-16;  // unit roundoff * 2 (machine epsilon)

// Uniform on [-1, 1) from a fixed-seed generator (bit-exact across library versions).
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : gen_(seed) {}
  double uniform() { return static_cast<double>(gen_() >> 11) * 0x1.0p-52 - 1.0; }

 private:
  std::mt19937_64 gen_;
};

// Full symmetric n x n matrix (row-major) of the packed matrix P.
inline std::vector<double> unpack(const std::vector<double>& P, int n) {
  std::vector<double> A(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      const double v = P[static_cast<std::size_t>(i) * (i + 1) / 2 + j];
      A[static_cast<std::size_t>(i) * n + j] = v;
      A[static_cast<std::size_t>(j) * n + i] = v;
    }
  }
  return A;
}

inline std::vector<double> pack(const std::vector<double>& A, int n) {
  std::vector<double> P(static_cast<std::size_t>(n) * (n + 1) / 2);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) P[static_cast<std::size_t>(i) * (i + 1) / 2 + j] = A[static_cast<std::size_t>(i) * n + j];
  return P;
}

// Q diag(lambda) Q^T with Q a product of `reflectors` random Householder reflections.
inline std::vector<double> withSpectrum(const std::vector<double>& lambda, int reflectors, Rng& rng) {
  const int n = static_cast<int>(lambda.size());
  std::vector<double> M(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) M[static_cast<std::size_t>(i) * n + i] = lambda[i];
  std::vector<double> v(n), t(n);
  for (int r = 0; r < reflectors; ++r) {
    double vv = 0.0;
    for (int i = 0; i < n; ++i) {
      v[i] = rng.uniform();
      vv += v[i] * v[i];
    }
    // M <- H M H with H = I - 2 v v^T / v^T v.
    for (int pass = 0; pass < 2; ++pass) {
      // left multiply: M <- M - v (2 v^T M / vv)
      for (int j = 0; j < n; ++j) {
        double s = 0.0;
        for (int i = 0; i < n; ++i) s += v[i] * M[static_cast<std::size_t>(i) * n + j];
        t[j] = 2.0 * s / vv;
      }
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) M[static_cast<std::size_t>(i) * n + j] -= v[i] * t[j];
      // transpose (M is symmetric after both passes; transposing makes the second pass a right multiply)
      for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) std::swap(M[static_cast<std::size_t>(i) * n + j], M[static_cast<std::size_t>(j) * n + i]);
    }
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < i; ++j) {
        const double a = 0.5 * (M[static_cast<std::size_t>(i) * n + j] + M[static_cast<std::size_t>(j) * n + i]);
        M[static_cast<std::size_t>(i) * n + j] = M[static_cast<std::size_t>(j) * n + i] = a;
      }
  }
  return M;
}

// Frobenius norm.
inline double frobenius(const std::vector<double>& A) {
  double s = 0.0;
  for (double v : A) s += v * v;
  return std::sqrt(s);
}

// Eigenvalues by LAPACK dsyev, descending.
inline std::vector<double> lapackEigenvalues(const std::vector<double>& full, int n) {
  std::vector<double> a = full, w(n);
  int lwork = -1, info = 0;
  double q = 0.0;
  dsyev_("N", "L", &n, a.data(), &n, w.data(), &q, &lwork, &info, 1, 1);
  lwork = static_cast<int>(q);
  std::vector<double> work(lwork);
  dsyev_("N", "L", &n, a.data(), &n, w.data(), work.data(), &lwork, &info, 1, 1);
  std::vector<double> desc(w.rbegin(), w.rend());
  return desc;
}

// Singular values by LAPACK dgesvd of the row-major m x n matrix (its column-major transpose has
// the same singular values), descending.
inline std::vector<double> lapackSingularValues(const std::vector<double>& rowMajor, int m, int n) {
  std::vector<double> a = rowMajor;
  const int k = std::min(m, n);
  std::vector<double> s(k);
  int lwork = -1, info = 0, one = 1;
  double q = 0.0, dummy = 0.0;
  dgesvd_("N", "N", &n, &m, a.data(), &n, s.data(), &dummy, &one, &dummy, &one, &q, &lwork, &info, 1, 1);
  lwork = static_cast<int>(q);
  std::vector<double> work(lwork);
  dgesvd_("N", "N", &n, &m, a.data(), &n, s.data(), &dummy, &one, &dummy, &one, work.data(), &lwork, &info, 1, 1);
  return s;
}

}  // namespace lt
