// The module's exponential and power functions (see elementary.h for the contract).
#include "dist/elementary.h"

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "dist/cody_coefficients.h"
#include "zuvarta/common.h"
#include "zuvarta/fpenv.h"

namespace zu {
namespace {

// Thresholds, given by their bit patterns.
constexpr double kExpOverflow = std::bit_cast<double>(0x40862E42FEFA3A24ULL);   // 709.78271289339...
constexpr double kExpUnderflow = std::bit_cast<double>(0xC086232BDD76683CULL);  // -708.3964185
constexpr double kExpTiny = std::bit_cast<double>(0x3BDFFFFFAA96DD5BULL);       // 2.710505e-20
constexpr double kPowOverflow = std::bit_cast<double>(0x40862E42FEFA39EFULL);   // 709.782712893384
constexpr double kLargest = std::numeric_limits<double>::max();
constexpr double kInt32Max = 2147483647.0;

// Cody & Waite's exp (dist/cody_coefficients.h).
using cody::kExpP0;
using cody::kExpP1;
using cody::kExpP2;
using cody::kExpQ0;
using cody::kExpQ1;
using cody::kExpQ2;
using cody::kLog2e;
using cody::kMinusLn2;

}  // namespace

// e^x.
// Method: x > 709.78271289339 raises the overflow exception (continued: +inf without an
// arithmetic overflow); x < -708.3964185 gives exactly 0 (no subnormal results); |x| < 2.71e-20
// gives exactly 1. Otherwise n = trunc(|x|/ln2 + 1/2) (sign of x), g = x - n ln2 with ln 2 as
// one double, Cody & Waite's rational form for e^g and ldexp by n + 1.
// Accuracy (mpmath reference, tests/dist): moduleExp(1) within 1 ulp; the single-double ln 2
// costs n * 2.3e-17 absolute in g, so the relative error grows to 5.3e-14 at x = 700 (measured
// peak over [-708, 709.78]: see the test output "moduleExp Max").
double moduleExp(double x) noexcept {
  if (std::isnan(x)) return x;
  if (x > kExpOverflow) {
    raisePlatformException(fpcode::kOverflow);
    return std::numeric_limits<double>::infinity();
  }
  if (x < kExpUnderflow) return 0.0;
  if (std::fabs(x) < kExpTiny) return 1.0;
  std::int32_t n = static_cast<std::int32_t>(std::fabs(x) * kLog2e + 0.5);
  if (x < 0.0) n = -n;
  const double g = x + static_cast<double>(n) * kMinusLn2;
  const double z = g * g;
  const double p = ((kExpP2 * z + kExpP1) * z + kExpP0) * g;
  const double q = (kExpQ2 * z + kExpQ1) * z + kExpQ0;
  // Scaling by 2^(n+1): one multiplication by the power of two built from its exponent bits,
  // exact (and equal to ldexp) whenever 2^(n+1) is a normal double; ldexp for the two largest n.
  const std::int32_t e = n + 1;
  const double v = 0.5 + p / (q - p);
  if (e > -1022 && e < 1024)
    return v * std::bit_cast<double>(static_cast<std::uint64_t>(e + 1023) << 52);
  return std::ldexp(v, e);
}

// x^y.
// Method: x == 0 gives 1 (y == 0) or 0 (any other y, NaN and negative included). y NaN gives
// NaN; y == 0 gives 1 (NaN x included); x NaN gives NaN. |y| beyond the 32-bit range: through
// t = y log x (negative x raises the domain exception); t > 709.782712893384 raises overflow,
// t < -708.3964185 gives 0, else moduleExp(t). Integral y: repeated squaring of x (of 1/x for
// y < 0); the product's rounding is part of the contract. Negative x with non-integral y raises
// the domain exception. Otherwise the platform pow (correctly rounded to within 1 ulp; y = 0.5 is
// sqrt); when the result would overflow it is computed with the traps held and is +inf, an
// IEEE overflow that raises nothing, as the fdlibm step it replaces.
// Continued exceptions return DBL_MAX.
// Accuracy: exact rounding behaviour of the product for integral y; 1 ulp otherwise.
double modulePow(double x, double y) noexcept {
  if (x == 0.0) return y == 0.0 ? 1.0 : 0.0;
  if (std::isnan(y)) return y;
  if (y == 0.0) return 1.0;
  if (std::isnan(x)) return x;
  if (y < -kInt32Max || y > kInt32Max) {
    if (x < 0.0) {
      raisePlatformException(fpcode::kNegativeBase);
      return kLargest;
    }
    const double lx = std::log(x);
    if (lx == 0.0) return 1.0;  // 1^y (avoids 0 * inf)
    const double t = lx * y;
    if (t > kPowOverflow) {
      raisePlatformException(fpcode::kOverflow);
      return kLargest;
    }
    if (t < kExpUnderflow) return 0.0;
    return moduleExp(t);
  }
  std::int32_t n = static_cast<std::int32_t>(y);
  if (static_cast<double>(n) == y) {
    if (n < 0) {
      x = 1.0 / x;
      n = -n;
    }
    double r = 1.0;
    for (;;) {
      if (n & 1) r *= x;
      n >>= 1;
      if (n == 0) break;
      x *= x;
    }
    return r;
  }
  if (x < 0.0) {
    raisePlatformException(fpcode::kNegativeBase);
    return kLargest;
  }
  if (y == 0.5) return std::sqrt(x);
  // 2^1024 bounds the double range; inside it with margin the library pow cannot overflow.
  const double l2 = std::log2(x) * y;
  if (std::isinf(x) || std::fabs(l2) > 1000.0) {
    std::fenv_t env;
    std::feholdexcept(&env);
    const double r = std::pow(x, y);
    std::feclearexcept(FE_OVERFLOW | FE_UNDERFLOW | FE_INEXACT);
    std::fesetenv(&env);
    return r;
  }
  return std::pow(x, y);
}

}  // namespace zu
