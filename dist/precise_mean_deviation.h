// Precise evaluation of the analysis-of-means distribution with given weights (any number of
// means, unequal weights, finite or infinite nu): probabilities within 1e-12 absolute, for the
// precise rules of dist/precise_probability.h where the default evaluation of
// dist/mean_deviation_max.h (a trapezoid in log x with eps 1e-8) stops near 5e-8.
//
// With weights w_i of multiplicities m_i, S = sum m_i w_i, a_i = sqrt(1 - w_i/S),
// b_i = sqrt(w_i/S), theta_i = c a_i b_i:
//   P_inf(c) = 2 int_0^inf phi(x) prod_i F_i(x)^m_i dx,  F_i(x) = 2 Re Phi(c a_i - i b_i x) - 1.
// The integrand phi(0) prod_i G_i(x)^m_i, G_i = e^(-b_i^2 x^2/2) F_i, is entire; it oscillates
// and decays only like x^-k (k = sum m_i), which no rule on the real axis handles cheaply. So:
//  - on [0, X], X = max_i (c a_i + 1)/b_i, adaptive Gauss-Legendre (20 nodes against 12 on each
//    panel of at most one period of the fastest oscillation, bisected until they agree to 1e-15
//    absolute), G_i through the Faddeeva function (dist/faddeeva.h, about 1e-14 relative);
//  - beyond X, G_i = A_i + B_i with A_i = 1/2 e^(-c^2 a_i^2/2) e^(-i theta_i z) w((b_i z - i c a_i)/sqrt2)
//    and B_i = -1/2 e^(-c^2 a_i^2/2) e^(i theta_i z) w((b_i z + i c a_i)/sqrt2) (both entire); the
//    product expands into prod (m_i + 1) terms of frequency Omega = sum (m_i - 2 j_i) theta_i,
//    and Cauchy's theorem moves each term onto the ray z = X + s (1 + i sign Omega), where it
//    decays like e^(-|Omega| s) s^-k (terms with Omega = 0 stay on the real axis). The rays'
//    panels (the first [0, 2]) grow fourfold until a panel's integral of |f| is below 1e-16.
//    b_i X >= c a_i + 1 keeps every Faddeeva argument where w is of order 1/|z| along both rays
//    (|e^(-zeta^2)| <= e^(-1/2) in the reflection of the lower half plane).
//  - c above 8 with k erfc(c/sqrt2) <= 1e-17 (Bonferroni's bound on 1 - P): P = 1.
//  - finite nu: the Gamma(nu/2) mixture of preciseGammaMixture (dist/precise_probability.h).
// Accuracy (tests/maxdist/precise_anom_weights_test.cpp): against mpmath
// (data/reference/precise_anom_mpmath.csv: k = 4, 5, 8, 12 with unequal weights and
// multiplicities, nu = 5, 10, 30, 120 and infinite) within 1.5e-15 absolute on all 40 probability
// rows (the default evaluation: 3.4e-8), and within 3e-15 of mpmath's P_inf at its 288
// interpolation nodes, c from 0.001 to 9.5; the 0.95 and 0.99 quantiles polished on it by
// preciseQuantile within 2e-13 relative. It reproduces erf for two means, the planar rule of three
// means and the equal-weight rule to 1e-12. Cost (2 shared cores): a few milliseconds at infinite
// nu, 0.2 to 0.8 s of CPU at finite nu (about 170 conditional evaluations of the mixture). The
// number of terms prod (m_i + 1) drives the cost of the rays: above 65536 (17 distinct weights)
// the evaluation refuses (status 1).
#pragma once

#include <cstdint>

namespace zu {

// P(max_i |D_i|/sd(D_i) <= c) with infinite nu (nu missing or > 2147483647) or finite nu > 0.
// weights: `groups` positive finite weights; multiplicities: null (one mean each) or `groups`
// counts >= 0, at least two means in all, no group carrying all the weight. c >= 0.
// Returns 0 with *p (not clamped: within about 1e-13 of [0, 1]), or 1 for an invalid argument,
// too many terms, a split point X above 1e6 (a weight share below about 1e-11 c^2), or an
// integration that does not converge (*p is then left unchanged).
int preciseMeanDeviation(const double* weights, const std::int32_t* multiplicities, int groups, double nu, double c,
                         double* p);

}  // namespace zu
