// The complex error (Faddeeva) function w(z) = exp(-z^2) erfc(-i z), with the exponential factor
// of the reflection returned as a separate integer exponent so that nothing overflows.
#pragma once

#include <cstdint>

namespace zu {

struct FaddeevaRecord {
  double x = 0.0;             // in: real part of z
  double y = 0.0;             // in: imaginary part of z
  double re = 0.0;            // out: real part of the scaled value
  double im = 0.0;            // out: imaginary part of the scaled value
  std::int32_t exponent = 0;  // out: w(z) = (re + i im) * e^exponent
};

// Poppe & Wijers, "More efficient computation of the complex error function", ACM TOMS 16
// (1990) 38-46, Algorithm 680. Returns 0, or 1 when |x| or |y| > 5.643803094122288e102 or the
// exponent exceeds 2147483647 (the outputs then carry no meaning but stay finite).
int faddeeva(FaddeevaRecord& z) noexcept;

}  // namespace zu
