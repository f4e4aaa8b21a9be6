// Singular value decomposition A = U diag(w) V^T of a real m x n matrix stored row by row
// (element (r,c) at A[r*n + c]), by the Golub-Reinsch algorithm: Householder bidiagonalisation,
// accumulation of the transformations, implicitly shifted QR on the bidiagonal matrix (Golub and
// Reinsch, "Singular value decomposition and least squares solutions", Numer. Math. 14 (1970)
// 403-420, Handbook for Automatic Computation II/10), with a 50-iteration limit, an absolute
// split tolerance max(m,n) eps ||B||, orientation of the singular vectors and a stable descending
// sort.
//
// A: m x n, holds U (m x n, same layout) on return when U is wanted, which is exactly when V is a
// different array from A. V: n x n row by row; column c is the right singular vector of w[c].
// w: n singular values. e: n doubles of workspace (the superdiagonal, e[0] = 0).
//
// Accuracy measured against LAPACK dgesvd on random, graded, rank-deficient, diagonal, clustered
// and near-singular matrices up to 200 x 200 (tests/linalg/svd_test.cpp), eps = 2.2e-16, ||A||
// Frobenius: singular values within 11 eps ||A||, max |A - U diag(w) V^T| up to 3.4 max(m,n) eps ||A||,
// V orthonormal to 4e-14, U likewise except for the columns of singular values at rounding level
// (below 1e-6 w[0]), which lose orthogonality up to 2e-11 (they divide noise by a tiny diagonal).
#pragma once

#include <cstdint>

namespace zu {

// Householder bidiagonalisation of A (and accumulation of the right transformations into V and,
// when uWanted, the left ones into A). Returns anorm = max_i (|w_i| + |e_i|).
double Bidiagonalize(bool uWanted, int m, int n, double* A, double* V, double* w, double* e);

// Implicit QR on the bidiagonal (w, e). Returns 0; -(k+1) when singular value k does not converge
// in 50 iterations or its cancellation meets a zero hypotenuse; 1 when afterwards some |e_i| still
// exceeds sqrt(tol), tol = max(m,n) eps anorm. On failure w, U and V are partial and unsorted.
std::int32_t DiagonalizeBidiagonal(bool uWanted, int m, int n, double* A, double* V, double* w, double* e,
                                   double anorm);

// Orients each singular pair (component sum of the columns of U and V positive, or the earliest
// dominant component when the sum is below 1.053671212772351e-08) and sorts the triples by
// descending singular value, keeping the order of equal values.
void OrderSingularTriples(bool uWanted, int m, int n, double* A, double* V, double* w);

// The three stages in order, U always wanted (A becomes U): returns the status of
// DiagonalizeBidiagonal when it is nonzero (then the triples are left unordered), else 0 with the
// singular values in w, descending. V: n x n, w and e: n doubles each.
std::int32_t SingularValueDecomposition(int m, int n, double* A, double* V, double* w, double* e);

}  // namespace zu
