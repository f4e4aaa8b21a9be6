// Sweep operators and the Cholesky row: inverse, reversibility, partial-sweep contents, singular
// and refused pivots, and the Cholesky pivot tolerance.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "linalg/cholesky_row.h"
#include "linalg/sweep.h"
#include "linalg_test_util.h"
#include "support/trapping.h"
#include "zuvarta/common.h"

namespace {

using zu::packedIndex;

// Random symmetric positive definite matrix B B^T + n I, packed.
std::vector<double> randomSpd(int n, std::uint64_t seed) {
  lt::Rng rng(seed);
  std::vector<double> B(static_cast<std::size_t>(n) * n), A(static_cast<std::size_t>(n) * n, 0.0);
  for (double& b : B) b = rng.uniform();
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = i == j ? n : 0.0;
      for (int k = 0; k < n; ++k) s += B[i * n + k] * B[j * n + k];
      A[i * n + j] = s;
    }
  return lt::pack(A, n);
}

// max |A * Inv - I| with both given packed.
double inverseResidual(const std::vector<double>& A, const std::vector<double>& Inv, int n) {
  const auto a = lt::unpack(A, n), b = lt::unpack(Inv, n);
  double worst = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      for (int k = 0; k < n; ++k) s += a[i * n + k] * b[k * n + j];
      worst = std::max(worst, std::fabs(s - (i == j ? 1.0 : 0.0)));
    }
  return worst;
}

TEST(SweepInvert, InvertsPositiveDefiniteAndIndefiniteMatrices) {
  for (int n : {1, 2, 3, 8, 30}) {
    std::vector<double> A = randomSpd(n, 100 + n);
    // An indefinite variant: flip the sign of the last diagonal block's dominance.
    std::vector<double> indefinite = A;
    indefinite[packedIndex(n - 1, n - 1)] = -indefinite[packedIndex(n - 1, n - 1)];
    for (const auto* src : {&A, &indefinite}) {
      std::vector<double> P = *src, work(n);
      int singular = -1;
      // An indefinite pivot is negative and below a tolerance of 0; use -1e300 to accept it.
      const double tol = src == &A ? 1e-8 : -1e300;
      ASSERT_EQ(zutest::runTrapping([&] { singular = zu::SweepInvert(n, P.data(), work.data(), tol); }), 0u);
      EXPECT_EQ(singular, 0);
      EXPECT_LT(inverseResidual(*src, P, n), 1e-13) << "n=" << n;
    }
  }
}

TEST(SweepInvert, SingularSecondPivotIsCountedAndZeroed) {
  // [[1 2] [2 4]]: after the first sweep the second pivot is 4 - 4 = 0.
  std::vector<double> P = {1.0, 2.0, 4.0}, work(2);
  int singular = -1;
  ASSERT_EQ(zutest::runTrapping([&] { singular = zu::SweepInvert(2, P.data(), work.data(), 1e-8); }), 0u);
  EXPECT_EQ(singular, 1);
  EXPECT_EQ(P[0], 1.0);  // inverse of the first pivot
  EXPECT_EQ(P[1], 0.0);
  EXPECT_EQ(P[2], 0.0);
}

TEST(SweepInvert, NaNPivotIsNotSingular) {
  std::vector<double> P = {zu::missingValue(), 0.0, 2.0}, work(2);
  int singular = -1;
  ASSERT_EQ(zutest::runTrapping([&] { singular = zu::SweepInvert(2, P.data(), work.data(), 1e-8); }), 0u);
  EXPECT_EQ(singular, 0);
  EXPECT_TRUE(std::isnan(P[0]));
}

TEST(SweepPivot, AllPivotsGiveInverseAndSweepingTwiceRestores) {
  const int n = 7;
  const std::vector<double> A = randomSpd(n, 7);
  std::vector<double> P = A, work(n);
  std::string status(n, '0');
  // Sweep in a scrambled order; the result must not depend on it.
  const int order[n] = {3, 0, 6, 2, 5, 1, 4};
  ASSERT_EQ(zutest::runTrapping([&] {
              for (int a : order) zu::SweepPivot(P.data(), a, n, status.data(), work.data(), 1e-10);
            }),
            0u);
  EXPECT_EQ(status, std::string(n, '1'));
  EXPECT_LT(inverseResidual(A, P, n), 1e-13);

  std::vector<double> Q = A;
  std::string st(n, '0');
  double worst = 0.0;
  ASSERT_EQ(zutest::runTrapping([&] {
              for (int a : {2, 5, 2, 0, 5, 0}) zu::SweepPivot(Q.data(), a, n, st.data(), work.data(), 1e-10);
            }),
            0u);
  for (std::size_t k = 0; k < A.size(); ++k) worst = std::max(worst, std::fabs(Q[k] - A[k]) / std::fabs(A[k]));
  EXPECT_EQ(st, std::string(n, '0'));
  EXPECT_LT(worst, 1e-13);
}

TEST(SweepPivot, PartialSweepHoldsInverseResidualAndSignedRegression) {
  // A = [[4 2 1] [2 5 3] [1 3 6]], sweep pivot 0 only: S = {0}, T = {1, 2}.
  std::vector<double> P = {4, 2, 5, 1, 3, 6}, work(3);
  std::string status = "000";
  ASSERT_EQ(zutest::runTrapping([&] { zu::SweepPivot(P.data(), 0, 3, status.data(), work.data(), 0.0); }), 0u);
  EXPECT_EQ(status, "100");
  EXPECT_DOUBLE_EQ(P[packedIndex(0, 0)], 0.25);             // inv(A_SS)
  EXPECT_DOUBLE_EQ(P[packedIndex(1, 1)], 5.0 - 2.0 * 2 / 4);  // residual
  EXPECT_DOUBLE_EQ(P[packedIndex(2, 1)], 3.0 - 1.0 * 2 / 4);
  EXPECT_DOUBLE_EQ(P[packedIndex(2, 2)], 6.0 - 1.0 / 4);
  // (i, j) = (1, 0), (2, 0): i not swept, j swept -> +inv(A_SS) A_ST.
  EXPECT_DOUBLE_EQ(P[packedIndex(1, 0)], 0.5);
  EXPECT_DOUBLE_EQ(P[packedIndex(2, 0)], 0.25);

  // Sweep pivot 2 as well, then check the mixed element (2, 1): i = 2 swept, j = 1 not -> negative.
  ASSERT_EQ(zutest::runTrapping([&] { zu::SweepPivot(P.data(), 2, 3, status.data(), work.data(), 0.0); }), 0u);
  // S = {0, 2}: inv(A_SS) A_S1 with A_SS = [[4 1] [1 6]], A_S1 = (2, 3).
  const double det = 23.0;
  const double r0 = (6.0 * 2 - 1.0 * 3) / det, r2 = (-1.0 * 2 + 4.0 * 3) / det;
  EXPECT_NEAR(P[packedIndex(1, 0)], r0, 1e-15);   // j = 0 swept, i = 1 not: +
  EXPECT_NEAR(P[packedIndex(2, 1)], -r2, 1e-15);  // i = 2 swept, j = 1 not: -
  EXPECT_NEAR(P[packedIndex(1, 1)], 5.0 - (2 * r0 + 3 * r2), 1e-15);
  EXPECT_NEAR(P[packedIndex(2, 0)], -1.0 / det, 1e-15);  // inv(A_SS)(2, 0)
}

TEST(SweepPivot, RefusedAndNegativeTolerancePivots) {
  // d = tol: refused, status included.
  std::vector<double> P = {0.5, 0.1, 2.0}, work(2);
  const std::vector<double> before = P;
  std::string status = "00";
  ASSERT_EQ(zutest::runTrapping([&] { zu::SweepPivot(P.data(), 0, 2, status.data(), work.data(), 0.5); }), 0u);
  EXPECT_EQ(P, before);
  EXPECT_EQ(status, "00");
  // Negative tolerance: a negative pivot with |d| > |tol| is swept, one with |d| <= |tol| is not.
  std::vector<double> N = {-2.0, 1.0, 3.0};
  ASSERT_EQ(zutest::runTrapping([&] { zu::SweepPivot(N.data(), 0, 2, status.data(), work.data(), -1.0); }), 0u);
  EXPECT_EQ(status, "10");
  EXPECT_DOUBLE_EQ(N[0], -0.5);
  EXPECT_DOUBLE_EQ(N[2], 3.0 - 1.0 / -2.0);
  std::vector<double> M = {-0.5, 1.0, 3.0};
  const std::vector<double> mBefore = M;
  status = "00";
  ASSERT_EQ(zutest::runTrapping([&] { zu::SweepPivot(M.data(), 0, 2, status.data(), work.data(), -1.0); }), 0u);
  EXPECT_EQ(M, mBefore);
  EXPECT_EQ(status, "00");
}

TEST(CholeskyRow, FactorsAndZeroesPivotsAtOrBelowTolerance) {
  const int n = 12;
  const std::vector<double> A = randomSpd(n, 12);
  std::vector<double> L = A;
  ASSERT_EQ(zutest::runTrapping([&] {
              for (int i = 0; i < n; ++i) zu::CholeskyRow(i, L.data(), 1e-12);
            }),
            0u);
  double worst = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int k = 0; k <= j; ++k) s += L[packedIndex(i, k)] * L[packedIndex(j, k)];
      worst = std::max(worst, std::fabs(s - A[packedIndex(i, j)]) / n);
    }
  EXPECT_LT(worst, 1e-14);

  // Rank 2 in 3x3: row 2 = row 0 + row 1 of B, A = B B^T; the third pivot is ~0 -> zero diagonal.
  // A = [[1 0 1] [0 1 1] [1 1 2]].
  std::vector<double> S = {1, 0, 1, 1, 1, 2};
  ASSERT_EQ(zutest::runTrapping([&] {
              for (int i = 0; i < 3; ++i) zu::CholeskyRow(i, S.data(), 1e-12);
            }),
            0u);
  EXPECT_EQ(S[packedIndex(2, 2)], 0.0);
  EXPECT_EQ(S[packedIndex(2, 0)], 1.0);
  EXPECT_EQ(S[packedIndex(2, 1)], 1.0);

  // A pivot exactly at the tolerance gives 0, and the column below it becomes 0.
  std::vector<double> T = {0.25, 0.3, 1.0};
  ASSERT_EQ(zutest::runTrapping([&] {
              for (int i = 0; i < 2; ++i) zu::CholeskyRow(i, T.data(), 0.25);
            }),
            0u);
  EXPECT_EQ(T[0], 0.0);
  EXPECT_EQ(T[1], 0.0);
  EXPECT_EQ(T[2], 1.0);
}

}  // namespace
