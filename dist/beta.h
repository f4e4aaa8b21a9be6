// The regularized incomplete beta function with its density, and its inverse.
#pragma once

namespace zu {

// I = I_x(a, b), density = x^(a-1) (1-x)^(b-1) / B(a, b).
// Returns 0 ok; -1 for bad arguments or no convergence (I = -1, density = 0); 1 when a or b
// exceeds 2147483647 (outputs untouched).
int incompleteBeta(double x, double a, double b, double& I, double& density) noexcept;

// log(1 - I_x(a, b)) evaluated on the log scale (no cancellation for tiny complements).
// Returns 0, or nonzero on failure (out untouched).
int logIncompleteBetaComplement(double x, double a, double b, double& out) noexcept;

// out = the x with I_x(a, b) = p. Returns 0, or 1 on failure.
int betaQuantile(double p, double a, double b, double& out) noexcept;

}  // namespace zu
