// Symmetric eigenproblem in packed storage: all eigenvalues in descending order and the
// eigenvectors of the m largest.
//
// The chain of the Handbook for Automatic Computation, vol. II (Wilkinson and Reinsch, 1971) in
// its EISPACK forms: Householder reduction of packed storage to tridiagonal form (TRED3, Martin,
// Reinsch and Wilkinson, contribution II/2), implicit QL with submatrix tags (IMTQLV; Martin and
// Wilkinson, contribution II/4), Sturm-sequence bisection as the fallback (TRIDIB; Barth, Martin
// and Wilkinson, contribution II/5), inverse iteration (TINVIT; Peters and Wilkinson, contribution
// II/18) and back transformation (TRBAK3). This version orders descending, allows 50 QL iterations
// per eigenvalue, sums rather than maximises the norm in the inverse iteration, grades its
// acceptance into warnings, and orients every vector.
//
// Data layout: A is packed lower-triangular (element (i,j), j <= i, at i(i+1)/2 + j) and is
// destroyed (the Householder vectors are left in it). w: n eigenvalues, w[0] the largest. Z: n x m,
// column j at Z[j*n .. j*n+n-1], unit length, belonging to w[j].
//
// Workspace of SymEigen (9n doubles): d (n), e (n, e[i] couples rows i-1 and i, e[0] = 0),
// e2 (n, squares of e; e2[0] is the order flag, 2 meaning descending), the submatrix tags (n 32-bit
// integers in the next n doubles), then n doubles for the QL sweep, a 3n copy of d, e, e2 for the
// fallback, and (overlapping the copy) 5n doubles for the inverse iteration.
//
// Accuracy measured against LAPACK dsyev on random, clustered, graded, rank-deficient, diagonal
// and near-singular matrices of order up to 200 (tests/linalg/sym_eigen_test.cpp), eps = 2.2e-16,
// ||A|| Frobenius: eigenvalue errors up to 5.3 eps ||A|| (23 for the all-0.5 matrix of order 200,
// whose 199 zero eigenvalues come out at 5e-13); residuals ||A z - w z|| up to 1.1 n eps ||A||, and
// up to 32 n eps ||A|| inside 67-member clusters (inverse iteration moves each coincident member by
// eps3); |Z^T Z - I| up to 3.5e-13 (4.4e-12 in those clusters). All vectors of a large exactly
// degenerate eigenspace (all-0.5 matrix of order 200) are not found: status 97.
#pragma once

#include <cstdint>

namespace zu {

// Statuses of SymEigen.
namespace eigstatus {
inline constexpr std::int32_t kBadArguments = 99;
inline constexpr std::int32_t kBisectionIncomplete = 98;
inline constexpr std::int32_t kClusterFailed = 97;
inline constexpr std::int32_t kUsedBisection = -1;  // warning, added to an inverse-iteration warning
inline constexpr std::int32_t kVectorWeak = -10;    // accepted with growth >= 0.01 from the 3rd solve
inline constexpr std::int32_t kVectorWeaker = -20;  // accepted with growth >= 1e-4 from the 10th
inline constexpr std::int32_t kVectorPoor = -30;    // accepted with any positive growth
}  // namespace eigstatus

// Iteration limit of the QL algorithm per eigenvalue.
inline constexpr int kTriEigenQLIterations = 50;

// All eigenvalues of the packed symmetric n x n matrix A, descending, and the eigenvectors of the
// m largest (none when m = 0 or Z is null). Returns 99 for bad arguments (n <= 0, m < 0, m > n, A,
// w or work null, m > 0 with Z null), 98 when the QL algorithm failed and bisection found fewer
// than n eigenvalues, 97 when m > 1 and a cluster could not be re-orthogonalised, 0 on success, or
// a negative warning: -1 (bisection fallback used) plus the most severe inverse-iteration warning
// (0, -10, -20, -30). work: 9n doubles.
std::int32_t SymEigen(int n, double* A, double* w, int m, double* Z, double* work);

// Householder reduction of the packed matrix A to the tridiagonal (d, e, e2); the Householder
// vectors stay in A (row i holds u_i in A(i, 0..i-1), A(i,i) = scale*sqrt(h) its normaliser).
void TriReduce(int n, double* A, double* d, double* e, double* e2);

// Implicit QL eigenvalues of the tridiagonal (d, e, e2), descending into w with the 1-based
// submatrix tag of each in tags. d and e are read only; e2 gets zeros where the matrix splits and
// e2[0] = 2 (descending order flag). scratch: n doubles. Returns 0, or -(l+1) when eigenvalue l
// does not converge within maxIterations (or its iteration stagnates).
std::int32_t TriEigenQL(int n, const double* d, const double* e, double* e2, double* w,
                        std::int32_t* tags, double* scratch, int maxIterations = kTriEigenQLIterations);

// Bisection on Sturm sequences for all n eigenvalues of the tridiagonal (d, e, e2) with tolerance 0
// on entry; e2 gets zeros where the matrix splits, e2[0] = 2. w: eigenvalues descending, tags their
// submatrix. scratch: 2n doubles. Returns the number of eigenvalues found (n unless a bisection
// fails to close its bracket).
int TriEigenBisect(int n, const double* d, const double* e, double* e2, double* w, std::int32_t* tags,
                   double* scratch);

// Inverse iteration for the eigenvectors of w[0..m-1] (with their tags) of the tridiagonal
// (d, e, e2); the blocks are where e2 is 0, the order flag is e2[0]. Z (n x m) is zero-filled first
// and receives unit vectors of the tridiagonal matrix. scratch: 5n doubles. Returns the most severe
// warning met: 0, -10, -20 or -30.
std::int32_t TriEigenVectors(int n, const double* d, const double* e, const double* e2, int m,
                             const double* w, const std::int32_t* tags, double* Z, double* scratch);

// Applies the Householder transformations left in A by TriReduce to the m columns of Z.
void TriBackTransform(int n, const double* A, int m, double* Z);

// Re-orthogonalises, within each cluster of consecutive eigenvalues closer than
// 1.110223024625157e-13 ||T|| (||T|| = |d_0| + sum_{i>=1} (|d_i| + |e_i|)), the vectors of the
// cluster (modified Gram-Schmidt applied twice). Returns 0, or 1 when a vector of a cluster is
// numerically dependent on the earlier ones.
std::int32_t OrthogonalizeClusters(int n, const double* d, const double* e, int m, const double* w, double* Z);

// Orientation of each of the m vectors of length n: components with |z_i| <= n*1.110223024625157e-14
// become 0; the vector is negated when the sum of its components is negative, or, when that sum is
// below 1.053671212772351e-08 in magnitude, when its earliest dominant component is negative.
void OrientEigenvectors(int n, int m, double* Z);

namespace detail {
// SymEigen with a chosen QL iteration limit (tests drive the bisection fallback with it).
std::int32_t SymEigenWithLimit(int n, double* A, double* w, int m, double* Z, double* work, int qlIterations);
}  // namespace detail

}  // namespace zu
