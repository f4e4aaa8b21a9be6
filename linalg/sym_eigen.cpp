// Driver of the symmetric eigenproblem, re-orthogonalisation of clusters and orientation of the
// eigenvectors; see sym_eigen.h.
#include "linalg/sym_eigen.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "linalg/vector_kernels.h"

namespace zu {

namespace {
constexpr double kEps2 = 1.053671212772351e-08;
constexpr double kClusterGap = 1.110223024625157e-13;
constexpr double kOrientZero = 1.110223024625157e-14;
}  // namespace

// Clusters: runs of w[j] with |w_j - w_{j-1}| < 1.110223024625157e-13 ||T||. Each vector of a
// cluster is orthogonalised against the earlier ones by modified Gram-Schmidt, twice ("twice is
// enough", Parlett, The Symmetric Eigenvalue Problem, 1980, sec. 6-9), and renormalised. A vector
// left with less than eps2 = 1.053671212772351e-08 of its length is numerically dependent on the
// earlier ones: failure.
std::int32_t OrthogonalizeClusters(int n, const double* d, const double* e, int m, const double* w, double* Z) {
  if (n <= 0 || m <= 1) return 0;
  const std::size_t un = static_cast<std::size_t>(n);
  double normT = std::fabs(d[0]);
  for (int i = 1; i < n; ++i) normT += std::fabs(d[i]) + std::fabs(e[i]);
  const double gap = kClusterGap * normT;

  int start = 0;
  for (int j = 1; j <= m; ++j) {
    if (j < m && std::fabs(w[j] - w[j - 1]) < gap) continue;
    // Cluster start .. j-1.
    for (int k = start + 1; k < j; ++k) {
      double* zk = Z + static_cast<std::size_t>(k) * un;
      const double before = std::sqrt(Dot(zk, 1, zk, 1, n));
      for (int pass = 0; pass < 2; ++pass) {
        for (int i = start; i < k; ++i) {
          const double* zi = Z + static_cast<std::size_t>(i) * un;
          Axpy(zk, zi, n, -Dot(zi, 1, zk, 1, n));
        }
      }
      const double after = std::sqrt(Dot(zk, 1, zk, 1, n));
      if (!(after > kEps2 * before)) return 1;
      Scale(zk, zk, n, 1.0 / after);
    }
    start = j;
  }
  return 0;
}

// 1. Components with |z_i| <= n * 1.110223024625157e-14 become 0. 2. s = sum z_i. 3. If |s| < eps2,
// s is the earliest dominant component: scanning in index order from a champion of magnitude 0, a
// component replaces the champion only when its magnitude exceeds the champion's by more than eps2.
// 4. s < 0 negates the vector.
void OrientEigenvectors(int n, int m, double* Z) {
  const double zeroBelow = n * kOrientZero;
  for (int j = 0; j < m; ++j) {
    double* z = Z + static_cast<std::size_t>(j) * static_cast<std::size_t>(n);
    double s = 0.0;
    for (int i = 0; i < n; ++i) {
      if (std::fabs(z[i]) <= zeroBelow) z[i] = 0.0;
      s += z[i];
    }
    if (std::fabs(s) < kEps2) {
      double champion = 0.0;
      for (int i = 0; i < n; ++i) {
        if (std::fabs(z[i]) - std::fabs(champion) > kEps2) champion = z[i];
      }
      s = champion;
    }
    if (s < 0.0) Scale(z, z, n, -1.0);
  }
}

namespace detail {

std::int32_t SymEigenWithLimit(int n, double* A, double* w, int m, double* Z, double* work, int qlIterations) {
  if (n <= 0 || m < 0 || m > n || A == nullptr || w == nullptr || work == nullptr || (m > 0 && Z == nullptr)) {
    return eigstatus::kBadArguments;
  }
  const std::size_t un = static_cast<std::size_t>(n);
  double* d = work;
  double* e = work + un;
  double* e2 = work + 2 * un;
  auto* tags = reinterpret_cast<std::int32_t*>(work + 3 * un);
  double* sweep = work + 4 * un;
  double* copy = work + 5 * un;
  double* scratch = work + 4 * un;  // bisection (2n) and inverse iteration (5n), after the copy is used

  TriReduce(n, A, d, e, e2);
  std::memcpy(copy, d, 3 * un * sizeof(double));

  std::int32_t status = 0;
  if (TriEigenQL(n, d, e, e2, w, tags, sweep, qlIterations) != 0) {
    std::memcpy(d, copy, 3 * un * sizeof(double));
    if (TriEigenBisect(n, d, e, e2, w, tags, scratch) < n) return eigstatus::kBisectionIncomplete;
    status = eigstatus::kUsedBisection;
  }
  if (m == 0 || Z == nullptr) return status;

  const std::int32_t warning = TriEigenVectors(n, d, e, e2, m, w, tags, Z, scratch);
  TriBackTransform(n, A, m, Z);
  if (m > 1 && OrthogonalizeClusters(n, d, e, m, w, Z) != 0) return eigstatus::kClusterFailed;
  OrientEigenvectors(n, m, Z);
  return status + warning;
}

}  // namespace detail

std::int32_t SymEigen(int n, double* A, double* w, int m, double* Z, double* work) {
  return detail::SymEigenWithLimit(n, A, w, m, Z, work, kTriEigenQLIterations);
}

}  // namespace zu
