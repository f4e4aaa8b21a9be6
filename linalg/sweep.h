// Sweep operators on packed symmetric matrices (lower triangle row by row, element (i, j), j <= i,
// at i(i+1)/2 + j).
#pragma once

namespace zu {

// Inverts the packed n x n matrix P in place by sweeping the pivots 0..n-1 in order (Goodnight,
// "A tutorial on the SWEEP operator", The American Statistician 33, 1979). A pivot d < tol
// (strictly; a NaN pivot is not singular) is treated as singular: its row and column are set to 0
// and it is counted. work: n doubles. Returns the number of singular pivots. Without singular
// pivots P ends holding the inverse up to rounding (measured: relative residual ||A*P - I|| below
// 2e-14 for well-conditioned orders up to 30).
int SweepInvert(int n, double* P, double* work, double tol);

// Reversible sweep of the single pivot a of the packed n x n matrix P. status[j] is '1' while
// pivot j is swept (anything else when not). The pivot d = P(a,a) is refused (nothing changes)
// when tol >= 0 and d <= tol, or tol < 0 and |d| <= -tol. Sweeping every pivot once from an
// all-'0' status gives the inverse; sweeping the same pivot twice restores matrix and status.
// With S the swept and T the other pivots the matrix holds inv(A_SS) on SxS, the residual
// A_TT - A_TS inv(A_SS) A_ST on TxT, and on a stored element (i, j), i > j, linking the two sets
// +(inv(A_SS) A_ST) when j is swept and i is not, its negative when i is swept and j is not.
// work: n doubles.
void SweepPivot(double* P, int a, int n, char* status, double* work, double tol);

}  // namespace zu
