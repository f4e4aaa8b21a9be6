// The complex error function w(z) = exp(-z^2) erfc(-iz), scaled (see faddeeva.h).
#include "dist/faddeeva.h"

#include <cmath>

#include "dist/elementary.h"

namespace zu {
namespace {

constexpr double kTwoOverSqrtPi = 1.1283791670955126;
constexpr double kArgumentLimit = 5.643803094122288e102;
constexpr double kExponentLimit = 2147483647.0;

// Rounds a small non-negative value to the nearest integer, halves away from zero.
int roundHalfAway(double v) noexcept { return static_cast<int>(std::floor(v + 0.5)); }

// exp(e) as scaled value times e^n, n = trunc(e). Returns 0 when |e| is beyond the 32-bit
// range upward (the caller reports it), sets value 0 and exponent 0 when e < -2147483647.
int splitExponential(double e, double& value, std::int32_t& exponent) noexcept {
  if (e > kExponentLimit) return 1;
  if (e < -kExponentLimit) {
    value = 0.0;
    exponent = 0;
    return 0;
  }
  const double n = std::trunc(e);
  exponent = static_cast<std::int32_t>(n);
  value = moduleExp(e - n);
  return 0;
}

// value * e^from expressed at e^to (to >= from).
double rescale(double value, std::int32_t from, std::int32_t to) noexcept {
  if (from == to || value == 0.0) return value;
  return value * moduleExp(static_cast<double>(from) - static_cast<double>(to));
}

}  // namespace

// w(z) for z = x + iy, returned as (re + i im) e^exponent.
// Method (G. P. M. Poppe & C. M. J. Wijers, ACM TOMS 16 (1990) 38-46, Algorithm 680), on
// rho^2 = (|x|/6.3)^2 + (|y|/4.4)^2:
//   rho^2 < 0.085264: power series of erf with n = round(6 + 72 (1 - 0.85|y|/4.4) rho) terms,
//     multiplied by exp(-z^2);
//   rho^2 > 1: Laplace continued fraction with 3 + floor(1442/(26 rho + 77)) terms;
//   otherwise: continued fraction combined with the truncated Taylor sum, h = 1.88 s,
//     kappa = round(7 + 34 s), nu = round(16 + 26 s), s = (1 - |y|/4.4) sqrt(1 - rho^2).
// The factor exp(-(x^2 - y^2)) is carried as an integer exponent (truncated toward zero) and
// the exponential of the remaining fraction. y < 0: w(z) = 2 exp(-z^2) - w(-z), the two terms
// brought to the larger exponent before subtracting; the sign of the imaginary part follows
// w(-x + iy) = conj(w(x + iy)).
// Failure (status 1): |x| or |y| > 5.643803094122288e102, or an exponent above 2147483647.
// Accuracy (mpmath, test output "faddeeva Max"): about 1e-14 relative (the algorithm's design
// accuracy) away from zeros of the real or imaginary part.
int faddeeva(FaddeevaRecord& z) noexcept {
  const double xi = z.x;
  const double yi = z.y;
  if (std::isnan(xi) || std::isnan(yi)) return 1;
  const double xabs = std::fabs(xi);
  const double yabs = std::fabs(yi);
  if (xabs > kArgumentLimit || yabs > kArgumentLimit) return 1;
  const double xs = xabs / 6.3;
  const double ys = yabs / 4.4;
  double qrho = xs * xs + ys * ys;
  const double xquad = xabs * xabs - yabs * yabs;
  const double yquad = 2.0 * xabs * yabs;

  double u = 0.0, v = 0.0;  // w(|x| + i|y|) = (u + iv) e^expo
  std::int32_t expo = 0;
  double u2 = 0.0, v2 = 0.0;  // exp(-z^2) = (u2 + i v2) e^expo (power-series region)
  const bool series = qrho < 0.085264;
  if (series) {
    qrho = (1.0 - 0.85 * ys) * std::sqrt(qrho);
    const int n = roundHalfAway(6.0 + 72.0 * qrho);
    int j = 2 * n + 1;
    double xsum = 1.0 / j;
    double ysum = 0.0;
    for (int i = n; i >= 1; --i) {
      j -= 2;
      const double xaux = (xsum * xquad - ysum * yquad) / i;
      ysum = (xsum * yquad + ysum * xquad) / i;
      xsum = xaux + 1.0 / j;
    }
    const double u1 = -kTwoOverSqrtPi * (xsum * yabs + ysum * xabs) + 1.0;
    const double v1 = kTwoOverSqrtPi * (xsum * xabs - ysum * yabs);
    double daux;
    if (splitExponential(-xquad, daux, expo) != 0) return 1;
    u2 = daux * std::cos(yquad);
    v2 = -daux * std::sin(yquad);
    u = u1 * u2 - v1 * v2;
    v = u1 * v2 + v1 * u2;
  } else {
    double h = 0.0, h2 = 0.0;
    int kapn = 0, nu;
    if (qrho > 1.0) {
      qrho = std::sqrt(qrho);
      nu = 3 + static_cast<int>(std::floor(1442.0 / (26.0 * qrho + 77.0)));
    } else {
      qrho = (1.0 - ys) * std::sqrt(1.0 - qrho);
      h = 1.88 * qrho;
      h2 = 2.0 * h;
      kapn = roundHalfAway(7.0 + 34.0 * qrho);
      nu = roundHalfAway(16.0 + 26.0 * qrho);
    }
    const bool taylor = h > 0.0;
    double qlambda = taylor ? modulePow(h2, kapn) : 0.0;
    double rx = 0.0, ry = 0.0, sx = 0.0, sy = 0.0;
    for (int n = nu; n >= 0; --n) {
      const double np1 = n + 1;
      double tx = yabs + h + np1 * rx;
      const double ty = xabs - np1 * ry;
      const double c = 0.5 / (tx * tx + ty * ty);
      rx = c * tx;
      ry = c * ty;
      if (taylor && n <= kapn) {
        tx = qlambda + sx;
        sx = rx * tx - ry * sy;
        sy = ry * tx + rx * sy;
        qlambda /= h2;
      }
    }
    if (h == 0.0) {
      u = kTwoOverSqrtPi * rx;
      v = kTwoOverSqrtPi * ry;
    } else {
      u = kTwoOverSqrtPi * sx;
      v = kTwoOverSqrtPi * sy;
    }
    // On the real axis the real part is exp(-x^2) exactly; it underflows to 0 far out (the
    // imaginary part, of order 1/x, keeps exponent 0).
    if (yabs == 0.0) u = moduleExp(-xabs * xabs);
  }

  if (yi < 0.0) {
    // 2 exp(-z^2) at its own exponent.
    double e2u, e2v;
    std::int32_t e2 = 0;
    if (series) {
      e2u = 2.0 * u2;
      e2v = 2.0 * v2;
      e2 = expo;
    } else {
      double w1;
      if (splitExponential(-xquad, w1, e2) != 0) return 1;
      w1 *= 2.0;
      e2u = w1 * std::cos(yquad);
      e2v = -w1 * std::sin(yquad);
    }
    const std::int32_t top = e2 > expo ? e2 : expo;
    u = rescale(e2u, e2, top) - rescale(u, expo, top);
    v = rescale(e2v, e2, top) - rescale(v, expo, top);
    expo = top;
    if (xi > 0.0) v = -v;
  } else if (xi < 0.0) {
    v = -v;
  }
  z.re = u;
  z.im = v;
  z.exponent = expo;
  return 0;
}

}  // namespace zu
