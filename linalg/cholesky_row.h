// One row of a Cholesky factorisation in packed lower-triangular storage.
#pragma once

namespace zu {

// Computes row i of the lower-triangular Cholesky factor L (A = L L^T) in place in the packed
// matrix P, rows 0..i-1 already holding the factor. For j = 0..i:
//   b = P(i,j) - sum_{k<j} P(j,k) P(i,k);
//   j < i: P(i,j) = b / P(j,j), or 0 when P(j,j) = 0;
//   j = i: P(i,i) = sqrt(b) when b > tol, else 0.
// A pivot at or below tol therefore gives a zero diagonal entry and zeros below it in its column,
// so a semidefinite matrix yields a factor whose nonzero diagonal count is its numerical rank.
// Calling it for i = 0..n-1 factors the whole matrix.
void CholeskyRow(int i, double* P, double tol);

}  // namespace zu
