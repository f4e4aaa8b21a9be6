// The coefficients of Cody's rational approximations to erfc and e^x, written once for the scalar
// functions (normal.cpp, elementary.cpp) and their lane forms (normal_lanes.h), which must
// give the same bits.
#pragma once

#include <bit>
#include <cstdint>

namespace zu::cody {

// W. J. Cody, Math. Comp. 23 (1969) 631-637, coefficients as published with his routine CALERF.
// erf(x) = x P(x^2)/Q(x^2), |x| <= 0.46875 (A: numerator, constant first, B: denominator).
inline constexpr double kA[5] = {3.16112374387056560e00, 1.13864154151050156e02, 3.77485237685302021e02,
                                 3.20937758913846947e03, 1.85777706184603153e-1};
inline constexpr double kB[4] = {2.36012909523441209e01, 2.44024637934444173e02, 1.28261652607737228e03,
                                 2.84423683343917062e03};
inline constexpr double kErfSmall = 0.46875;  // the bound of that form
inline constexpr double kErfTiny = 4.2e-16;   // x^2 taken as 0 at or below this |x|
// erfc(x) = exp(-x^2) P(x)/Q(x), 0.46875 < x <= 4.
inline constexpr double kC[9] = {5.64188496988670089e-1, 8.88314979438837594e00, 6.61191906371416295e01,
                                 2.98635138197400131e02, 8.81952221241769090e02, 1.71204761263407058e03,
                                 2.05107837782607147e03, 1.23033935479799725e03, 2.15311535474403846e-8};
inline constexpr double kD[8] = {1.57449261107098347e01, 1.17693950891312499e02, 5.37181101862009858e02,
                                 1.62138957456669019e03, 3.29079923573345963e03, 4.36261909014324716e03,
                                 3.43936767414372164e03, 1.23033935480374942e03};
// erfc(x) = exp(-x^2)/x (1/sqrt(pi) - z P(z)/Q(z)), z = 1/x^2, x > 4.
inline constexpr double kP[6] = {3.05326634961232344e-1, 3.60344899949804439e-1, 1.25781726111229246e-1,
                                 1.60837851487422766e-2, 6.58749161529837803e-4, 1.63153871373020978e-2};
inline constexpr double kQ[5] = {2.56852019228982242e00, 1.87295284992346725e00, 5.27905102951428412e-1,
                                 6.05183413124413191e-2, 2.33520497626869185e-3};
inline constexpr double kErfcMiddle = 4.0;              // the bound between the two forms
inline constexpr double kInvSqrtPi = 0.5641895835477563;  // 1/sqrt(pi)

// Cody & Waite, "Software Manual for the Elementary Functions" (1980), ch. 6, exp:
// e^g = 1/2 + g P(g^2) / (Q(g^2) - g P(g^2)) on |g| <= ln2/2, with
// P(z) = p0 + p1 z + p2 z^2 and Q(z) = q0 + q1 z + q2 z^2; g = x - n ln 2, n = trunc(|x| log2 e + 1/2).
inline constexpr double kMinusLn2 = std::bit_cast<double>(0xBFE62E42FEFA39EFULL);  // -ln 2 as one double
inline constexpr double kLog2e = 1.4426950408889634;
inline constexpr double kExpP0 = 0.25;
inline constexpr double kExpP1 = 0.006943600015117929;
inline constexpr double kExpP2 = 1.6520330026827912e-05;
inline constexpr double kExpQ0 = 0.5;
inline constexpr double kExpQ1 = 0.05555386669690012;
inline constexpr double kExpQ2 = 0.0004958628849054413;

}  // namespace zu::cody
