// Floating-point constants and small numeric helpers shared by the numerical code. Private: not
// installed with the public headers.
//
// The constants are the IEEE 754 binary64 values the routines were written against, named once:
//   kUnitRoundoff        2^-53, half the spacing of doubles at 1 (the relative rounding error)
//   kSqrtUnitRoundoff    sqrt(2^-53) = 2^-26.5, the usual floor of a relative tolerance (a
//                        quantity below it squares to less than the rounding error)
//   kSmallestNormal      2^-1022, the smallest positive normal double
//   kSqrtSmallestNormal  sqrt(2^-1022) to 10 digits: a value whose square is still normal
//   kLargestDouble       (2 - 2^-52) 2^1023
//   kLogSmallestNormal   log(2^-1022) to 10 digits: below it exp() leaves the normal range
// Probabilities a distribution routine returns are clamped to
// [kProbabilityLow, kProbabilityHigh] = [2^-53, 1 - 1e-12]: a root finder on p never meets an
// exact 0 or 1, and no routine claims more than 12 correct digits of 1 - p.
#pragma once

namespace zu {

inline constexpr double kUnitRoundoff = 1.110223024625157e-16;
inline constexpr double kSqrtUnitRoundoff = 1.053671212772351e-8;
inline constexpr double kSmallestNormal = 2.225073858507202e-308;
inline constexpr double kSqrtSmallestNormal = 1.491668147e-154;
inline constexpr double kLargestDouble = 1.7976931348623157e308;
inline constexpr double kLogSmallestNormal = -708.3964185;

inline constexpr double kProbabilityLow = kUnitRoundoff;
inline constexpr double kProbabilityHigh = 0.999999999999;

inline double clampProbability(double p) noexcept {
  return p < kProbabilityLow ? kProbabilityLow : (p > kProbabilityHigh ? kProbabilityHigh : p);
}

// x^n for an integer n >= 0 by repeated squaring (x^0 = 1).
inline double powInt(double x, long long n) noexcept {
  double result = 1.0;
  while (n > 0) {
    if (n & 1) result *= x;
    n >>= 1;
    if (n > 0) x *= x;
  }
  return result;
}

// c[0] + c[1] x + ... + c[N-1] x^(N-1), nested from the highest coefficient.
template <int N>
inline double horner(const double (&c)[N], double x) noexcept {
  double r = c[N - 1];
  for (int i = N - 2; i >= 0; --i) r = r * x + c[i];
  return r;
}

}  // namespace zu
