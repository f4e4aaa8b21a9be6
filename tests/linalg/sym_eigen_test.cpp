// Symmetric eigenproblem against LAPACK dsyev (independent reference, called outside the trapping
// scope) and against the closed form of the second-difference matrix; the bisection fallback, the
// inverse-iteration warnings, cluster re-orthogonalisation and orientation by constructed cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "linalg/sym_eigen.h"
#include "linalg_test_util.h"
#include "support/trapping.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct EigenFigures {
  double valueError = 0;  // max |w - ref| / (eps ||A||_F)
  double residual = 0;    // max ||A z - w z|| / (n eps ||A||_F)
  double orthogonality = 0;  // max |Z^T Z - I|
  bool oriented = true;
  std::int32_t status = 0;
};

// The orientation rule checked from outside: the component sum (small components ignored) is
// positive, or when it is ~0 the first largest component is positive.
bool isOriented(const double* z, int n) {
  double s = 0.0, big = 0.0;
  int first = -1;
  for (int i = 0; i < n; ++i) {
    if (std::fabs(z[i]) > n * 1.110223024625157e-14) s += z[i];
    if (std::fabs(z[i]) > big + 1.053671212772351e-08) {
      big = std::fabs(z[i]);
      first = i;
    }
  }
  if (std::fabs(s) >= 1e-7) return s > 0.0;
  return first < 0 || z[first] > 0.0;
}

// Runs SymEigen (m vectors, or the limited variant) on the full symmetric matrix and measures it.
EigenFigures measure(const std::vector<double>& full, int n, int m, int qlLimit = zu::kTriEigenQLIterations) {
  const std::vector<double> ref = lt::lapackEigenvalues(full, n);
  std::vector<double> P = lt::pack(full, n), w(n), Z(static_cast<std::size_t>(n) * std::max(m, 1)),
                      work(9 * static_cast<std::size_t>(n));
  EigenFigures f;
  const double norm = std::max(lt::frobenius(full), 1e-300);
  const std::uint32_t code = zutest::runTrapping([&] {
    f.status = zu::detail::SymEigenWithLimit(n, P.data(), w.data(), m, m > 0 ? Z.data() : nullptr, work.data(),
                                             qlLimit);
  });
  EXPECT_EQ(code, 0u);
  for (int i = 0; i < n; ++i) f.valueError = std::max(f.valueError, std::fabs(w[i] - ref[i]) / (lt::kEps * norm));
  for (int j = 0; j < m; ++j) {
    const double* z = Z.data() + static_cast<std::size_t>(j) * n;
    double r2 = 0.0;
    for (int i = 0; i < n; ++i) {
      double s = -w[j] * z[i];
      for (int k = 0; k < n; ++k) s += full[static_cast<std::size_t>(i) * n + k] * z[k];
      r2 += s * s;
    }
    f.residual = std::max(f.residual, std::sqrt(r2) / (n * lt::kEps * norm));
    for (int k = 0; k <= j; ++k) {
      const double* y = Z.data() + static_cast<std::size_t>(k) * n;
      double dot = 0.0;
      for (int i = 0; i < n; ++i) dot += y[i] * z[i];
      f.orthogonality = std::max(f.orthogonality, std::fabs(dot - (j == k ? 1.0 : 0.0)));
    }
    f.oriented = f.oriented && isOriented(z, n);
  }
  for (int i = 1; i < n; ++i) EXPECT_GE(w[i - 1], w[i]);
  return f;
}

std::vector<double> randomSymmetric(int n, std::uint64_t seed) {
  lt::Rng rng(seed);
  std::vector<double> A(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) A[i * n + j] = A[j * n + i] = rng.uniform();
  return A;
}

std::vector<double> spectrumFamily(const std::string& family, int n, std::uint64_t seed) {
  lt::Rng rng(seed);
  std::vector<double> lambda(n);
  if (family == "random") return randomSymmetric(n, seed);
  if (family == "diagonal") {
    std::vector<double> A(static_cast<std::size_t>(n) * n, 0.0);
    for (int i = 0; i < n; ++i) A[i * n + i] = rng.uniform() * 10.0;
    return A;
  }
  if (family == "half") {  // all elements 0.5
    return std::vector<double>(static_cast<std::size_t>(n) * n, 0.5);
  }
  for (int i = 0; i < n; ++i) {
    if (family == "clustered") {
      // three tight clusters (spread 1e-14 .. 1e-10) and one exact double eigenvalue pair
      const double centre[3] = {2.0, -1.0, 0.5};
      lambda[i] = centre[i % 3] * (1.0 + (i / 3) * (i % 2 == 0 ? 1e-14 : 1e-10));
      if (i == n - 1 && n > 3) lambda[i] = lambda[0];
    } else if (family == "rank-deficient") {
      lambda[i] = i < n / 3 ? rng.uniform() * 5.0 : 0.0;
    } else if (family == "near-singular") {
      lambda[i] = i == 0 ? 1e-15 : (i == 1 ? -1e-12 : rng.uniform());
    } else if (family == "graded") {
      lambda[i] = std::pow(10.0, -12.0 * i / std::max(1, n - 1)) * (i % 2 ? -1.0 : 1.0);
    }
  }
  return lt::withSpectrum(lambda, 4, rng);
}

// Tolerance ladder, in units of eps ||A||_F (values), n eps ||A||_F (residuals). Inverse iteration
// moves each coincident member of a group by eps3 = eps * (sum norm of T), so a cluster of c nearly
// equal eigenvalues has residuals up to about c * eps3: the clustered family (67-member clusters at
// n = 200) gets the wider bound.
struct EigenTolerance { double value, residual, orthogonality; };
constexpr EigenTolerance kUsual = {8.0, 2.0, 1e-12};
constexpr EigenTolerance kClustered = {8.0, 40.0, 1e-11};
constexpr EigenTolerance kDegenerate = {32.0, 2.0, 1e-12};

TEST(SymEigen, AgreesWithLapackAcrossFamiliesAndOrders) {
  const char* families[] = {"random", "clustered", "rank-deficient", "diagonal", "near-singular", "graded", "half"};
  for (const char* family : families) {
    const std::string f(family);
    // The all-0.5 matrix has one eigenvalue and an (n-1)-fold zero: only its largest pair is asked
    // for here (as the factor-analytic approximation does); all vectors: see the test below.
    const bool largestOnly = f == "half";
    const EigenTolerance tol = f == "clustered" ? kClustered : (largestOnly ? kDegenerate : kUsual);
    EigenFigures famWorst;
    for (int n : {1, 2, 3, 5, 10, 50, 200}) {
      const auto A = spectrumFamily(family, n, 1000 + n);
      const EigenFigures r = measure(A, n, largestOnly ? 1 : n);
      EXPECT_EQ(r.status, 0) << family << " n=" << n;
      EXPECT_LE(r.valueError, tol.value) << family << " n=" << n;
      EXPECT_LE(r.residual, tol.residual) << family << " n=" << n;
      EXPECT_LE(r.orthogonality, tol.orthogonality) << family << " n=" << n;
      EXPECT_TRUE(r.oriented) << family << " n=" << n;
      famWorst.valueError = std::max(famWorst.valueError, r.valueError);
      famWorst.residual = std::max(famWorst.residual, r.residual);
      famWorst.orthogonality = std::max(famWorst.orthogonality, r.orthogonality);
    }
    std::printf("[ figures  ] SymEigen %-15s max|w-ref| = %.2f eps||A||, residual = %.3f n eps||A||, |Z'Z-I| = %.1e\n",
                family, famWorst.valueError, famWorst.residual, famWorst.orthogonality);
  }
}

TEST(SymEigen, HighlyDegenerateClusterIsEitherSolvedOrReported) {
  // All vectors of the all-0.5 matrix: inverse iteration from one start vector cannot span a large
  // exactly degenerate eigenspace, and the cluster re-orthogonalisation then finds a dependent
  // vector. The solver must say so (97) rather than return dependent vectors with status 0.
  for (int n : {10, 50, 200}) {
    const auto A = spectrumFamily("half", n, 0);
    const EigenFigures r = measure(A, n, n);
    std::printf("[ figures  ] all-0.5 order %d, all vectors: status %d\n", n, r.status);
    if (r.status == 0) {
      EXPECT_LE(r.residual, kUsual.residual) << n;
      EXPECT_LE(r.orthogonality, kUsual.orthogonality) << n;
    } else {
      EXPECT_EQ(r.status, zu::eigstatus::kClusterFailed) << n;
    }
  }
}

TEST(SymEigen, LargestPairAloneMatchesTheFullRun) {
  for (int n : {2, 10, 200}) {
    const auto A = randomSymmetric(n, 77 + n);
    std::vector<double> P1 = lt::pack(A, n), Pn = P1, w1(n), wn(n), z1(n), Zn(static_cast<std::size_t>(n) * n),
                        work(9 * n);
    std::int32_t s1 = 1, sn = 1;
    ASSERT_EQ(zutest::runTrapping([&] {
                s1 = zu::SymEigen(n, P1.data(), w1.data(), 1, z1.data(), work.data());
                sn = zu::SymEigen(n, Pn.data(), wn.data(), n, Zn.data(), work.data());
              }),
              0u);
    EXPECT_EQ(s1, 0);
    EXPECT_EQ(sn, 0);
    EXPECT_EQ(w1, wn);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(z1[i], Zn[i], 1e-13);
  }
}

TEST(SymEigen, EdgeCases) {
  // n = 1.
  std::vector<double> one = {-4.5}, w1(1), z1(1), work(9 * 5);
  std::int32_t status = 1;
  ASSERT_EQ(zutest::runTrapping([&] { status = zu::SymEigen(1, one.data(), w1.data(), 1, z1.data(), work.data()); }), 0u);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(w1[0], -4.5);
  EXPECT_EQ(z1[0], 1.0);

  // All elements 0.5, order 5: w0 = 2.5, rest 0, first vector 1/sqrt(5), positive.
  std::vector<double> half(15, 0.5), w(5), Z(25);
  ASSERT_EQ(zutest::runTrapping([&] { status = zu::SymEigen(5, half.data(), w.data(), 5, Z.data(), work.data()); }), 0u);
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(w[0], 2.5, 1e-15);
  for (int i = 1; i < 5; ++i) EXPECT_NEAR(w[i], 0.0, 1e-15);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(Z[i], 1.0 / std::sqrt(5.0), 1e-15);

  // [[0 1] [1 0]]: the vector of -1 is (1, -1)/sqrt 2 with component sum 0: first component positive.
  std::vector<double> swap2 = {0.0, 1.0, 0.0}, w2(2), Z2(4);
  ASSERT_EQ(zutest::runTrapping([&] { status = zu::SymEigen(2, swap2.data(), w2.data(), 2, Z2.data(), work.data()); }), 0u);
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(w2[0], 1.0, 1e-15);
  EXPECT_NEAR(w2[1], -1.0, 1e-15);
  EXPECT_GT(Z2[2], 0.0);
  EXPECT_NEAR(Z2[2], -Z2[3], 1e-15);

  // Diagonal: eigenvalues sorted descending, unit vectors oriented positive.
  std::vector<double> diag = {1.0, 0.0, -3.0, 0.0, 0.0, 2.0}, w3(3), Z3(9);
  ASSERT_EQ(zutest::runTrapping([&] { status = zu::SymEigen(3, diag.data(), w3.data(), 3, Z3.data(), work.data()); }), 0u);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(w3, (std::vector<double>{2.0, 1.0, -3.0}));
  EXPECT_EQ(Z3, (std::vector<double>{0, 0, 1, 1, 0, 0, 0, 1, 0}));

  // Orientation alone: (-0.7071..., 0.7071...) sums to 0 -> the earliest dominant component wins.
  std::vector<double> v = {-0.70710678118654746, 0.70710678118654757};
  zu::OrientEigenvectors(2, 1, v.data());
  EXPECT_GT(v[0], 0.0);
  EXPECT_LT(v[1], 0.0);
}

TEST(SymEigen, BadArguments) {
  std::vector<double> A(6, 1.0), w(3), Z(9), work(27);
  struct Case { int n, m; double *a, *w, *z, *work; };
  const Case cases[] = {{0, 0, A.data(), w.data(), Z.data(), work.data()},
                        {3, -1, A.data(), w.data(), Z.data(), work.data()},
                        {3, 4, A.data(), w.data(), Z.data(), work.data()},
                        {3, 1, nullptr, w.data(), Z.data(), work.data()},
                        {3, 1, A.data(), nullptr, Z.data(), work.data()},
                        {3, 1, A.data(), w.data(), Z.data(), nullptr},
                        {3, 1, A.data(), w.data(), nullptr, work.data()}};
  for (const Case& c : cases) {
    std::int32_t status = 0;
    ASSERT_EQ(zutest::runTrapping([&] { status = zu::SymEigen(c.n, c.a, c.w, c.m, c.z, c.work); }), 0u);
    EXPECT_EQ(status, zu::eigstatus::kBadArguments) << "n=" << c.n << " m=" << c.m;
  }
  // m = 0 with Z null: eigenvalues only.
  std::int32_t status = 1;
  ASSERT_EQ(zutest::runTrapping([&] { status = zu::SymEigen(3, A.data(), w.data(), 0, nullptr, work.data()); }), 0u);
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(w[0], 3.0, 1e-15);
}

// Second-difference matrix tridiag(-1, 2, -1): lambda_k = 2 - 2 cos(k pi / (n+1)).
struct Laplacian {
  int n;
  std::vector<double> d, e, e2;
  explicit Laplacian(int order) : n(order), d(order, 2.0), e(order, -1.0), e2(order, 1.0) {
    e[0] = 0.0;
    e2[0] = 0.0;
  }
  double eigenvalue(int descendingIndex) const {
    const int k = n - descendingIndex;
    return 2.0 - 2.0 * std::cos(k * kPi / (n + 1));
  }
};

TEST(TriEigen, QLAndBisectionAgreeWithTheClosedForm) {
  for (int n : {1, 2, 7, 100}) {
    Laplacian T(n);
    std::vector<double> wq(n), wb(n), scratch(2 * n), e2q = T.e2, e2b = T.e2;
    std::vector<std::int32_t> tq(n), tb(n);
    std::int32_t ql = 1;
    int found = 0;
    ASSERT_EQ(zutest::runTrapping([&] {
                ql = zu::TriEigenQL(n, T.d.data(), T.e.data(), e2q.data(), wq.data(), tq.data(), scratch.data());
                found = zu::TriEigenBisect(n, T.d.data(), T.e.data(), e2b.data(), wb.data(), tb.data(), scratch.data());
              }),
              0u);
    EXPECT_EQ(ql, 0);
    EXPECT_EQ(found, n);
    EXPECT_EQ(e2q[0], 2.0);
    EXPECT_EQ(e2b[0], 2.0);
    double worstQ = 0, worstB = 0;
    for (int i = 0; i < n; ++i) {
      worstQ = std::max(worstQ, std::fabs(wq[i] - T.eigenvalue(i)));
      worstB = std::max(worstB, std::fabs(wb[i] - T.eigenvalue(i)));
      EXPECT_EQ(tq[i], 1);
      EXPECT_EQ(tb[i], 1);
    }
    EXPECT_LE(worstQ, 4 * n * lt::kEps) << n;
    EXPECT_LE(worstB, 4 * n * lt::kEps) << n;
    if (n == 100) std::printf("[ figures  ] tridiagonal n=100: QL %.2e, bisection %.2e (abs)\n", worstQ, worstB);
  }
  // Split matrix: two blocks, tags 1 and 2, eigenvalues merged descending.
  std::vector<double> d = {1.0, 1.0, 5.0, 5.0}, e = {0.0, 1.0, 0.0, 2.0}, e2 = {0.0, 1.0, 0.0, 4.0}, w(4), s(8);
  std::vector<std::int32_t> tags(4);
  int found = 0;
  ASSERT_EQ(zutest::runTrapping([&] { found = zu::TriEigenBisect(4, d.data(), e.data(), e2.data(), w.data(), tags.data(), s.data()); }), 0u);
  EXPECT_EQ(found, 4);
  const double expect[4] = {7.0, 3.0, 2.0, 0.0};
  const std::int32_t expectTags[4] = {2, 2, 1, 1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(w[i], expect[i], 1e-15);
    EXPECT_EQ(tags[i], expectTags[i]);
  }
}

TEST(SymEigen, BisectionFallbackWhenQLFails) {
  // With a QL iteration limit of 0 the first eigenvalue that needs a sweep fails; the solver
  // restores the tridiagonal matrix and bisects: status -1, results as accurate as before.
  const auto A = randomSymmetric(60, 4242);
  std::vector<double> P = lt::pack(A, 60), w(60), e2(60), scratch(60);
  std::vector<double> d(60), e(60);
  std::vector<std::int32_t> tags(60);
  std::int32_t ql = 0;
  ASSERT_EQ(zutest::runTrapping([&] {
              zu::TriReduce(60, P.data(), d.data(), e.data(), e2.data());
              ql = zu::TriEigenQL(60, d.data(), e.data(), e2.data(), w.data(), tags.data(), scratch.data(), 0);
            }),
            0u);
  EXPECT_EQ(ql, -1);

  for (int m : {0, 1, 60}) {
    const EigenFigures f = measure(A, 60, m, 0);
    EXPECT_EQ(f.status, zu::eigstatus::kUsedBisection) << m;
    EXPECT_LE(f.valueError, kUsual.value);
    EXPECT_LE(f.residual, kUsual.residual);
    EXPECT_LE(f.orthogonality, kUsual.orthogonality);
    EXPECT_TRUE(f.oriented);
    if (m == 60)
      std::printf("[ figures  ] bisection fallback n=60: %.2f eps||A||, residual %.4f n eps||A||\n", f.valueError,
                  f.residual);
  }
}

TEST(TriEigenVectors, WarningsForPoorEigenvalueApproximations) {
  // Inverse iteration with a shift delta away from an eigenvalue grows the iterate by about
  // eps4 / delta per solve (eps4 = n eps ||T||): 10 eps4 is accepted on the third solve (-10),
  // 1e3 eps4 on the tenth (-20), 1e6 eps4 only as "any growth" (-30). An exact eigenvalue gives 0.
  const int n = 20;
  Laplacian T(n);
  std::vector<double> e2 = T.e2;
  e2[0] = 2.0;  // descending order flag
  double norm = std::fabs(T.d[0]);
  for (int i = 1; i < n; ++i) norm += std::fabs(T.d[i]) + std::fabs(T.e[i]);
  const double eps4 = n * 1.110223024625157e-16 * norm;
  const int k = 9;
  const struct { double offset; std::int32_t warning; } cases[] = {
      {0.0, 0}, {10 * eps4, zu::eigstatus::kVectorWeak}, {1e3 * eps4, zu::eigstatus::kVectorWeaker},
      {1e6 * eps4, zu::eigstatus::kVectorPoor}};
  for (const auto& c : cases) {
    std::vector<double> w = {T.eigenvalue(k) + c.offset}, z(n), scratch(5 * n);
    std::vector<std::int32_t> tags = {1};
    std::int32_t warning = 1;
    ASSERT_EQ(zutest::runTrapping([&] {
                warning = zu::TriEigenVectors(n, T.d.data(), T.e.data(), e2.data(), 1, w.data(), tags.data(), z.data(),
                                              scratch.data());
              }),
              0u);
    EXPECT_EQ(warning, c.warning) << c.offset;
    // Still the eigenvector: sin(j k' pi / (n+1)) up to sign, k' = n - k.
    double dot = 0.0, nn = 0.0, zz = 0.0;
    for (int j = 0; j < n; ++j) {
      const double v = std::sin((j + 1) * (n - k) * kPi / (n + 1));
      dot += v * z[j];
      nn += v * v;
      zz += z[j] * z[j];
    }
    EXPECT_NEAR(zz, 1.0, 1e-14);
    EXPECT_NEAR(std::fabs(dot) / std::sqrt(nn), 1.0, 1e-12) << c.offset;
  }
}

TEST(OrthogonalizeClusters, RestoresOrthogonalityAndReportsDependentVectors) {
  const int n = 4;
  std::vector<double> d = {1.0, 1.0, 1.0, 1.0}, e = {0.0, 0.0, 0.0, 0.0};
  // Two vectors of a cluster (equal eigenvalues) 1e-6 away from orthogonal, a third one apart.
  std::vector<double> w = {1.0, 1.0, 0.5};
  std::vector<double> Z = {1.0, 0.0, 0.0, 0.0, 1e-6, 1.0, 0.0, 0.0, 0.0, 0.0, 0.6, 0.8};
  std::int32_t status = 1;
  ASSERT_EQ(zutest::runTrapping([&] { status = zu::OrthogonalizeClusters(n, d.data(), e.data(), 3, w.data(), Z.data()); }), 0u);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Z[4], 0.0);
  EXPECT_EQ(Z[5], 1.0);
  EXPECT_EQ(Z[10], 0.6);  // outside the cluster: untouched
  // A repeated vector inside a cluster cannot be made orthogonal.
  std::vector<double> D = {0.6, 0.8, 0.0, 0.0, 0.6, 0.8, 0.0, 0.0};
  ASSERT_EQ(zutest::runTrapping([&] { status = zu::OrthogonalizeClusters(n, d.data(), e.data(), 2, w.data(), D.data()); }), 0u);
  EXPECT_EQ(status, 1);
}

}  // namespace
