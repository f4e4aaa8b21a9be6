// The module's own exponential and power functions. Every probability, density and weight in the
// module is exponentiated through these two, so that exponent overflow is raised as a platform
// floating-point exception (zu::fpcode::kOverflow) instead of quietly giving infinity, and
// underflow gives an exact zero.
#pragma once

namespace zu {

// moduleExp(x) = e^x.
//   x > 709.78271289339 (0x1.62e42fefa3a24p+9): raises kOverflow; if continued, +inf.
//   x < -708.3964185: exactly 0.   |x| < 2.710505e-20: exactly 1.
//   Otherwise Cody & Waite: x = n ln2 + g with ln 2 as one double (no high/low split), then
//   e^g = 1/2 + P/(Q - P) from their rational approximation (Cody & Waite, "Software Manual for
//   the Elementary Functions", 1980, ch. 6), scaled by 2^(n+1).
//   NaN gives NaN without raising.
// Accuracy (measured against mpmath, see tests/dist): see the definition in elementary.cpp.
double moduleExp(double x) noexcept;

// modulePow(x, y) = x^y.
//   x == 0: 1 when y == 0, else 0 (also for negative or NaN y).   x NaN, y != 0: NaN.
//   y NaN, x != 0: NaN.   |y| > 2147483647: through log; x < 0 raises kNegativeBase
//   (continued: DBL_MAX); x^y above the double range raises kOverflow (continued: DBL_MAX).
//   y integral: repeated squaring (1/x first for negative n); x < 0 otherwise raises
//   kNegativeBase (continued: DBL_MAX); x > 0, non-integral y: correctly rounded-to-1-ulp pow.
double modulePow(double x, double y) noexcept;

}  // namespace zu
