// Cody's erf and erfc and the module's exponential of a negative square, lane by lane in GCC vector
// code: every lane takes the scalar function's operations in the same order, so a lane's value is
// bit for bit the scalar one (no contraction into fused multiply-adds: the files that use these
// are compiled with -ffp-contract=off). V is a vector of N doubles (vector_size(8 N)); I32 and I64
// are vectors of N 32-bit and 64-bit integers. Used by dist/normal_panel.cpp and
// dist/range_line_integral.cpp; checked lane by lane against erf, erfc and moduleExp in
// tests/dist/normal_panel_test.cpp and tests/maxdist/range_line_integral_test.cpp.
#pragma once

#include <cstdint>

#include "dist/cody_coefficients.h"

// These always-inline functions take and return vectors by value; their calling convention is never
// used, so GCC's note that it would differ without AVX does not apply (the files that include this
// are compiled with -Wno-psabi).
namespace zu::lanes {

// The vector types of the paths: N doubles and N 32- and 64-bit integers.
using V2 = double __attribute__((vector_size(16)));
using V4 = double __attribute__((vector_size(32)));
using V8 = double __attribute__((vector_size(64)));
using I32x2 = std::int32_t __attribute__((vector_size(8)));
using I32x4 = std::int32_t __attribute__((vector_size(16)));
using I32x8 = std::int32_t __attribute__((vector_size(32)));
using I64x2 = std::int64_t __attribute__((vector_size(16)));
using I64x4 = std::int64_t __attribute__((vector_size(32)));
using I64x8 = std::int64_t __attribute__((vector_size(64)));

// Cody (1969), region 1: erf(t) = t P(t^2)/Q(t^2) for 0 <= t <= 0.46875, t^2 taken as 0 at or
// below 4.2e-16 (as erfSmall in dist/normal.cpp).
template <class V>
[[gnu::always_inline]] inline V erfSmall(V t) {
  using cody::kA;
  using cody::kB;
  const V z = t > cody::kErfTiny ? t * t : V{};
  V num = kA[4] * z;
  V den = z;
#pragma GCC unroll 8
  for (int i = 0; i < 3; ++i) {
    num = (num + kA[i]) * z;
    den = (den + kB[i]) * z;
  }
  return t * (num + kA[3]) / (den + kB[3]);
}

// Region 2 (0.46875 < t <= 4): the rational factor P(t)/Q(t) of erfc(t) = exp(-t^2) P(t)/Q(t).
template <class V>
[[gnu::always_inline]] inline V erfcMiddleFactor(V t) {
  using cody::kC;
  using cody::kD;
  V num = kC[8] * t;
  V den = t;
#pragma GCC unroll 8
  for (int i = 0; i < 7; ++i) {
    num = (num + kC[i]) * t;
    den = (den + kD[i]) * t;
  }
  return (num + kC[7]) / (den + kD[7]);
}

// Region 3 (t > 4): the factor (1/sqrt(pi) - z P(z)/Q(z))/t, z = 1/t^2.
template <class V>
[[gnu::always_inline]] inline V erfcLargeFactor(V t, V t2) {
  using cody::kP;
  using cody::kQ;
  const V z = 1.0 / t2;
  V num = kP[5] * z;
  V den = z;
#pragma GCC unroll 8
  for (int i = 0; i < 4; ++i) {
    num = (num + kP[i]) * z;
    den = (den + kQ[i]) * z;
  }
  const V r = z * (num + kP[4]) / (den + kQ[4]);
  return (cody::kInvSqrtPi - r) / t;
}

// moduleExp(-t2) for t2 in [0.22, 676], where it takes no range branch: n = trunc(t2 log2 e + 1/2),
// g = -t2 + (-n) ln 2 with ln 2 one double, e^g = 1/2 + P/(Q - P) scaled by 2^(1 - n) built from
// its exponent bits.
template <class V, class I32, class I64>
[[gnu::always_inline]] inline V expOfNegative(V t2) {
  const V y = t2 * cody::kLog2e + 0.5;
  const I32 m = -__builtin_convertvector(y, I32);  // truncation, as the scalar conversion
  const V n = __builtin_convertvector(m, V);
  const I64 bits = (__builtin_convertvector(m, I64) + (1 + 1023)) << 52;
  V scale;
  static_assert(sizeof scale == sizeof bits);
  __builtin_memcpy(&scale, &bits, sizeof scale);
  const V g = -t2 + n * cody::kMinusLn2;
  const V zz = g * g;
  const V p = ((cody::kExpP2 * zz + cody::kExpP1) * zz + cody::kExpP0) * g;
  const V q = (cody::kExpQ2 * zz + cody::kExpQ1) * zz + cody::kExpQ0;
  return (0.5 + p / (q - p)) * scale;
}

}  // namespace zu::lanes
