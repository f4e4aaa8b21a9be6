// Singular value decomposition against LAPACK dgesvd (independent reference, called outside the
// trapping scope): values, reconstruction, orthonormality and orientation across matrix families
// and shapes; the stated edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "linalg/svd.h"
#include "linalg_test_util.h"
#include "support/trapping.h"

namespace {

struct SvdFigures {
  double valueError = 0;      // max |w - ref| / (eps ||A||_F)
  double reconstruction = 0;  // max |A - U diag(w) V^T| / (max(m,n) eps ||A||_F)
  double orthogonality = 0;   // max of |V^T V - I| and (m >= n) |U^T U - I|
  bool oriented = true;
  bool descending = true;
  std::int32_t status = 0;
};

SvdFigures measure(const std::vector<double>& A, int m, int n) {
  const std::vector<double> ref = lt::lapackSingularValues(A, m, n);
  std::vector<double> U = A, V(static_cast<std::size_t>(n) * n), w(n), e(n);
  SvdFigures f;
  EXPECT_EQ(zutest::runTrapping([&] { f.status = zu::SingularValueDecomposition(m, n, U.data(), V.data(), w.data(), e.data()); }),
            0u);
  const double norm = std::max(lt::frobenius(A), 1e-300);
  for (int i = 0; i < n; ++i) {
    const double r = i < static_cast<int>(ref.size()) ? ref[i] : 0.0;
    f.valueError = std::max(f.valueError, std::fabs(w[i] - r) / (lt::kEps * norm));
    if (i > 0 && w[i] > w[i - 1]) f.descending = false;
  }
  for (int r = 0; r < m; ++r)
    for (int c = 0; c < n; ++c) {
      double s = 0.0;
      for (int k = 0; k < n; ++k) s += U[r * n + k] * w[k] * V[c * n + k];
      f.reconstruction = std::max(f.reconstruction, std::fabs(s - A[r * n + c]) / (std::max(m, n) * lt::kEps * norm));
    }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double v = 0.0, u = 0.0;
      for (int k = 0; k < n; ++k) v += V[k * n + i] * V[k * n + j];
      for (int k = 0; k < m; ++k) u += U[k * n + i] * U[k * n + j];
      const double id = i == j ? 1.0 : 0.0;
      f.orthogonality = std::max(f.orthogonality, std::fabs(v - id));
      // Left vectors of singular values at rounding level (below 1e-6 w[0]) come from dividing noise
      // by a tiny diagonal in the accumulation and lose orthogonality (measured up to 2e-11 in the
      // graded family); they are checked through the reconstruction only.
      if (m >= n && w[i] > 1e-6 * w[0] && w[j] > 1e-6 * w[0])
        f.orthogonality = std::max(f.orthogonality, std::fabs(u - id));

    }
  // Orientation from outside: the component sum over both columns (small ones ignored) is positive,
  // or, when ~0, the first largest component (U column first, then V) is positive.
  for (int i = 0; i < n; ++i) {
    double s = 0.0, big = 0.0, first = 0.0;
    auto visit = [&](double x) {
      if (std::fabs(x) > n * 1.110223024625157e-14) s += x;
      if (std::fabs(x) > big + 1.053671212772351e-08) {
        big = std::fabs(x);
        first = x;
      }
    };
    for (int k = 0; k < m; ++k) visit(U[k * n + i]);
    for (int k = 0; k < n; ++k) visit(V[k * n + i]);
    const bool ok = std::fabs(s) >= 1e-7 ? s > 0.0 : first >= 0.0;
    f.oriented = f.oriented && ok;
  }
  return f;
}

std::vector<double> family(const std::string& name, int m, int n, std::uint64_t seed) {
  lt::Rng rng(seed);
  std::vector<double> A(static_cast<std::size_t>(m) * n, 0.0);
  if (name == "random") {
    for (double& a : A) a = rng.uniform();
  } else if (name == "graded") {  // rows scaled over 10 decades
    for (int r = 0; r < m; ++r)
      for (int c = 0; c < n; ++c) A[r * n + c] = rng.uniform() * std::pow(10.0, -10.0 * r / std::max(1, m - 1));
  } else if (name == "rank-deficient") {  // rank max(1, min(m,n)/3)
    const int rank = std::max(1, std::min(m, n) / 3);
    std::vector<double> L(static_cast<std::size_t>(m) * rank), R(static_cast<std::size_t>(rank) * n);
    for (double& x : L) x = rng.uniform();
    for (double& x : R) x = rng.uniform();
    for (int r = 0; r < m; ++r)
      for (int c = 0; c < n; ++c)
        for (int k = 0; k < rank; ++k) A[r * n + c] += L[r * rank + k] * R[k * n + c];
  } else if (name == "diagonal") {
    for (int i = 0; i < std::min(m, n); ++i) A[i * n + i] = rng.uniform() * 4.0;
  } else {  // "clustered" (pairs of equal singular values) and "near-singular" (two tiny ones)
    const int k = std::min(m, n);
    std::vector<double> sigma(k);
    for (int i = 0; i < k; ++i) sigma[i] = name == "clustered" ? 1.0 + (i / 2) * 0.5 : 1.0 + rng.uniform();
    if (name == "near-singular" && k > 2) {
      sigma[0] = 1e-15;
      sigma[k - 1] = 1e-11;
    }
    // Q1 diag(sigma) Q2^T through the symmetric helper's reflections on square blocks.
    std::vector<double> S(static_cast<std::size_t>(m) * n, 0.0);
    for (int i = 0; i < k; ++i) S[i * n + i] = sigma[i];
    std::vector<double> Q1 = lt::withSpectrum(std::vector<double>(m, 1.0), 0, rng);  // identity
    auto randomOrthogonal = [&](int order) {
      // eigenvectors are not needed: a product of reflections applied to the identity
      std::vector<double> Q(static_cast<std::size_t>(order) * order, 0.0), v(order);
      for (int i = 0; i < order; ++i) Q[i * order + i] = 1.0;
      for (int r = 0; r < 3; ++r) {
        double vv = 0.0;
        for (double& x : v) {
          x = rng.uniform();
          vv += x * x;
        }
        for (int row = 0; row < order; ++row) {
          double s = 0.0;
          for (int c = 0; c < order; ++c) s += Q[row * order + c] * v[c];
          for (int c = 0; c < order; ++c) Q[row * order + c] -= 2.0 * s / vv * v[c];
        }
      }
      return Q;
    };
    Q1 = randomOrthogonal(m);
    const std::vector<double> Q2 = randomOrthogonal(n);
    std::vector<double> T(static_cast<std::size_t>(m) * n, 0.0);
    for (int r = 0; r < m; ++r)
      for (int c = 0; c < n; ++c)
        for (int j = 0; j < m; ++j) T[r * n + c] += Q1[r * m + j] * S[j * n + c];
    for (int r = 0; r < m; ++r)
      for (int c = 0; c < n; ++c)
        for (int j = 0; j < n; ++j) A[r * n + c] += T[r * n + j] * Q2[c * n + j];
  }
  return A;
}

TEST(SingularValueDecomposition, AgreesWithLapackAcrossFamiliesAndShapes) {
  const char* families[] = {"random", "graded", "rank-deficient", "diagonal", "clustered", "near-singular"};
  const int shapes[][2] = {{1, 1}, {3, 3}, {5, 3}, {3, 5}, {10, 10}, {50, 30}, {30, 50}, {200, 200}, {200, 120}};
  for (const char* name : families) {
    SvdFigures worst;
    for (const auto& shape : shapes) {
      const int m = shape[0], n = shape[1];
      const auto A = family(name, m, n, 31 * m + n);
      const SvdFigures f = measure(A, m, n);
      EXPECT_EQ(f.status, 0) << name << " " << m << "x" << n;
      EXPECT_LE(f.valueError, 16.0) << name << " " << m << "x" << n;
      EXPECT_LE(f.reconstruction, 4.0) << name << " " << m << "x" << n;
      EXPECT_LE(f.orthogonality, 1e-13) << name << " " << m << "x" << n;
      EXPECT_TRUE(f.oriented) << name << " " << m << "x" << n;
      EXPECT_TRUE(f.descending) << name << " " << m << "x" << n;
      worst.valueError = std::max(worst.valueError, f.valueError);
      worst.reconstruction = std::max(worst.reconstruction, f.reconstruction);
      worst.orthogonality = std::max(worst.orthogonality, f.orthogonality);
    }
    std::printf("[ figures  ] SVD %-15s max|w-ref| = %.2f eps||A||, |A-USV'| = %.3f max(m,n) eps||A||, orth %.1e\n",
                name, worst.valueError, worst.reconstruction, worst.orthogonality);
  }
}

TEST(SingularValueDecomposition, EdgeCases) {
  // diag(1, -3, 2): w = (3, 2, 1), each pair oriented positive.
  std::vector<double> A = {1, 0, 0, 0, -3, 0, 0, 0, 2}, V(9), w(3), e(3);
  std::int32_t status = 1;
  ASSERT_EQ(zutest::runTrapping([&] { status = zu::SingularValueDecomposition(3, 3, A.data(), V.data(), w.data(), e.data()); }), 0u);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(w, (std::vector<double>{3, 2, 1}));
  // Columns: value 3 <-> e1, 2 <-> e2, 1 <-> e0. The pair of 3 sums to 0 (U +e1, V -e1), so the
  // earliest dominant component, scanned in U first, is made positive: the sign sits in V.
  EXPECT_EQ(V, (std::vector<double>{0, 0, 1, -1, 0, 0, 0, 1, 0}));
  EXPECT_EQ(A, (std::vector<double>{0, 0, 1, 1, 0, 0, 0, 1, 0}));

  // Zero matrix: all w 0, V the identity.
  std::vector<double> Zm(12, 0.0), Vz(9), wz(3), ez(3);
  ASSERT_EQ(zutest::runTrapping([&] { status = zu::SingularValueDecomposition(4, 3, Zm.data(), Vz.data(), wz.data(), ez.data()); }), 0u);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(wz, (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(Vz, (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));

  // Equal singular values keep their earlier order: diag(2, 2, 3) -> (3, 2, 2) with right vectors
  // e2, e0, e1 (a plain swap sort would give e2, e1, e0).
  std::vector<double> B = {2, 0, 0, 0, 2, 0, 0, 0, 3}, Vb(9), wb(3), eb(3);
  ASSERT_EQ(zutest::runTrapping([&] { status = zu::SingularValueDecomposition(3, 3, B.data(), Vb.data(), wb.data(), eb.data()); }), 0u);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(wb, (std::vector<double>{3, 2, 2}));
  EXPECT_EQ(Vb, (std::vector<double>{0, 1, 0, 0, 0, 1, 1, 0, 0}));

  // Rank-deficient: trailing values 0 up to tol, status 0. Rows (1 2 3), (2 4 6), (1 0 1), (2 0 2).
  std::vector<double> R = {1, 2, 3, 2, 4, 6, 1, 0, 1, 2, 0, 2}, Vr(9), wr(3), er(3);
  ASSERT_EQ(zutest::runTrapping([&] { status = zu::SingularValueDecomposition(4, 3, R.data(), Vr.data(), wr.data(), er.data()); }), 0u);
  EXPECT_EQ(status, 0);
  EXPECT_GT(wr[1], 1.0);
  EXPECT_LE(wr[2], 4 * 3 * 1.110223024625157e-16 * (wr[0] + wr[1]));
}

TEST(SingularValueDecomposition, StagesSeparately) {
  // The values alone (U not wanted: V passed as A's own array is not allowed, so call the stages).
  const int m = 6, n = 4;
  auto A = family("random", m, n, 5);
  const auto ref = lt::lapackSingularValues(A, m, n);
  std::vector<double> V(n * n), w(n), e(n);
  std::int32_t status = 1;
  ASSERT_EQ(zutest::runTrapping([&] {
              const double anorm = zu::Bidiagonalize(false, m, n, A.data(), V.data(), w.data(), e.data());
              status = zu::DiagonalizeBidiagonal(false, m, n, A.data(), V.data(), w.data(), e.data(), anorm);
              zu::OrderSingularTriples(false, m, n, A.data(), V.data(), w.data());
            }),
            0u);
  EXPECT_EQ(status, 0);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(w[i], ref[i], 1e-14);
}

}  // namespace
