// The F and Student t distributions (see f_t.h for the contracts).
#include "dist/f_t.h"

#include <cmath>
#include <limits>

#include "dist/beta.h"
#include "dist/elementary.h"
#include "dist/gamma.h"
#include "dist/normal.h"
#include "zuvarta/common.h"
#include "zuvarta/numeric.h"

namespace zu {
namespace {

constexpr double kInt32Max = 2147483647.0;

// A degrees of freedom that means the limit: missing, NaN or above 2147483647.
bool infiniteDf(double nu) noexcept { return std::isnan(nu) || nu > kInt32Max; }

}  // namespace

// Upper F quantile: x = betaQuantile(q, df2/2, df1/2), f = df2 (1 - x)/(df1 x) (DBL_MAX for x = 0);
// a solution x > 1/2 gets one more Newton step in 1 - x at the exact pair (x near 1 cannot hold
// the digits of 1 - x, 1e-8 relative in f at df2 = 1e9).
// -1 when df1 <= 0, df2 <= 0, q <= 0, q > 1, or betaQuantile fails.
// Accuracy (mpmath, test output "fQuantile Max"): see tests/dist.
double fQuantileUpper(double q, double df1, double df2) noexcept {
  if (std::isnan(q) || std::isnan(df1) || std::isnan(df2) || df2 <= 0.0 || df1 <= 0.0 || q <= 0.0 || q > 1.0)
    return -1.0;
  double x, xc;
  const double a = std::ldexp(df2, -1), b = std::ldexp(df1, -1);
  if (detail::betaQuantilePair(q, a, b, 0.0, x, xc) != 0) return -1.0;
  if (x == 0.0) return kLargestDouble;
  // With df2 large x is near 1, where it holds only half an ulp of 1: one step in 1 - x.
  detail::refineNearOne(q, 1.0 - q, a, b, x, xc);
  return df2 * xc / (df1 * x);
}

int fQuantile(double p, double df1, double df2, double& out) noexcept {
  out = fQuantileUpper(1.0 - p, df1, df2);
  return out < 0.0 ? 1 : 0;
}

// Pr(F > f) = I_x(df2/2, df1/2), x = df2/(f df1 + df2); for x > 1/2 from the log-scale fraction
// at the exact pair (x, 1 - x), 1 - x = f df1/(f df1 + df2), so that small f keeps its digits. 1 at f = 0, 0 when x == 0
// (also when f df1 would overflow). -1 for f < 0, df1 <= 0, df2 <= 0 (or NaN); -2 when incompleteBeta fails.
// Accuracy (mpmath, test output "fUpperTail Max"): see tests/dist.
double fUpperTail(double f, double df1, double df2) noexcept {
  if (std::isnan(f) || std::isnan(df1) || std::isnan(df2) || f < 0.0 || df1 <= 0.0 || df2 <= 0.0) return -1.0;
  if (f == 0.0) return 1.0;
  // f df1 overflows only for df1 > 1 (for df1 < 1 the quotient DBL_MAX/df1 would itself overflow).
  if (df1 > 1.0 && f > kLargestDouble / df1) return 0.0;
  const double x = df2 / (f * df1 + df2);
  if (x == 0.0) return 0.0;
  double I, density;
  if (x > 0.5) {
    // x near 1 keeps only half an ulp of 1 of 1 - x (for f df1 below eps df2 it rounds to 1 and
    // the tail to exactly 1): evaluate I_x(df2/2, df1/2) on the log scale at the exact pair
    // (x, 1 - x), 1 - x = f df1/(f df1 + df2) formed directly.
    const double xc = f * df1 / (f * df1 + df2);
    double logI, logIc;
    if (incompleteBetaLog(x, xc, std::ldexp(df2, -1), std::ldexp(df1, -1), logI, logIc) != 0) return -2.0;
    I = moduleExp(logI);
    return I > 1.0 ? 1.0 : I;
  }
  if (incompleteBeta(x, std::ldexp(df2, -1), std::ldexp(df1, -1), I, density) != 0) return -2.0;
  return I;
}

// Pr(F_{a,b} <= x) = 1 - fUpperTail(x, a, b); with b infinite (missing or above 2147483647)
// Pr(chi^2_a <= a x) = 1 - chiSquareUpperTail(a x, a), a truncated to a 32-bit integer (a must
// lie in (0, 2147483647]). Missing when the tail is missing or negative.
double fCumulative(double x, double a, double b) noexcept {
  if (std::isnan(x) || std::isnan(a)) return missingValue();
  double u;
  if (infiniteDf(b)) {
    if (a <= 0.0 || a > kInt32Max) return missingValue();
    if (a > 1.0 && x > kLargestDouble / a) return 1.0;
    u = chiSquareUpperTail(a * x, static_cast<std::int32_t>(a));
  } else {
    u = fUpperTail(x, a, b);
  }
  if (std::isnan(u) || u < 0.0) return missingValue();
  return 1.0 - u;
}

// Pr(T_nu <= x) = 1/2 +- V/2 with V = fCumulative(x^2, 1, nu) (nu infinite: chi-square with one
// degree of freedom, the normal). Missing on failure. |x| > 1e154 (x^2 would overflow): 0 or 1.
// Accuracy: absolute 2e-16 (the lower tail is formed as 1/2 - V/2, so its relative accuracy
// fades below 1e-10; test output "tCumulative Max").
double tCumulative(double x, double nu) noexcept {
  if (std::isnan(x)) return missingValue();
  if (std::fabs(x) > 1e154) return x > 0.0 ? 1.0 : 0.0;
  const double v = fCumulative(x * x, 1.0, nu);
  if (std::isnan(v) || v < 0.0) return missingValue();
  return x > 0.0 ? 0.5 + 0.5 * v : 0.5 - 0.5 * v;
}

// Pr(|T_nu| <= c) = 1 - I_x(nu/2, 1/2), x = nu/(nu + c^2), evaluated as exp(log(1 - I)) on the
// log scale of the incomplete beta fraction, with 1 - x = c^2/(nu + c^2) formed directly.
// Infinite nu: erf(c/sqrt2). Failure (status 1, out missing): c < 0, nu <= 0, NaN, or the
// incomplete beta failing. c < 1e-100 (where c^2 would underflow or lose x = nu/(nu + c^2) to
// 1): the leading term 2 c pdf_T(0) = 2 c/(sqrt(nu) B(1/2, nu/2)), exact to double precision.
// Accuracy (mpmath, test output "tTwoSidedProbability Max"): see tests/dist.
int tTwoSidedProbability(double c, double nu, double& out) noexcept {
  out = missingValue();
  if (std::isnan(c) || c < 0.0 || (!std::isnan(nu) && nu <= 0.0)) return 1;
  if (infiniteDf(nu)) {
    out = erf(c * 0.7071067811865476);
    return 0;
  }
  if (c == 0.0) {
    out = 0.0;
    return 0;
  }
  if (c < 1e-100) {
    out = 2.0 * c / (std::sqrt(nu) * moduleExp(logBeta(0.5, std::ldexp(nu, -1))));
    return 0;
  }
  if (c > 1e150) {
    out = 1.0;
    return 0;
  }
  const double c2 = c * c;
  const double x = nu / (nu + c2);
  const double xc = c2 / (nu + c2);
  double logI, logIc;
  if (incompleteBetaLog(x, xc, std::ldexp(nu, -1), 0.5, logI, logIc) != 0) return 1;
  out = moduleExp(logIc);
  return 0;
}

namespace {

// Safeguarded secant search for I_x(a, b) = target on the double-log scale L = -log(-log x):
// bracket by steps of +-1 in L (29 at most), then secant steps (30 at most) on
// g(L) = log(I/(1 - I)) - log(target/(1 - target)) until the change in L is below 1e-7 relative.
int doubleLogSecant(double target, double a, double b, double start, double& x, double& xc) noexcept {
  if (a < 1e-12 || b < 0.001 || !(target > 0.0) || target > 0.9999999894632878) return 1;
  const double goal = std::log(target) - log1p(-target);
  auto g = [&](double L, double& value) {
    const double e = moduleExp(-L);  // -log x
    const double xv = moduleExp(-e);
    const double xcv = -expm1(-e);
    double logI, logIc;
    if (incompleteBetaLog(xv, xcv, a, b, logI, logIc) != 0) return false;
    if (std::isinf(logI) || std::isinf(logIc)) {
      value = std::isinf(logI) ? -1e300 : 1e300;
      return true;
    }
    value = logI - logIc - goal;
    return true;
  };
  double s = start;
  if (!(s > 0.0 && s < 1.0)) s = 0.5;
  double L0 = -std::log(-std::log(s));
  double g0;
  if (!g(L0, g0)) return 1;
  double L1 = L0, g1 = g0;
  const double dir = g0 < 0.0 ? 1.0 : -1.0;  // I increases with x, hence with L
  int k = 0;
  for (; k < 29; ++k) {
    L1 = L0 + dir;
    if (!g(L1, g1)) return 1;
    if ((g1 < 0.0) != (g0 < 0.0)) break;
    L0 = L1;
    g0 = g1;
  }
  if (k == 29) return 1;
  for (int step = 0; step < 30; ++step) {
    double Ln = L1 - g1 * (L1 - L0) / (g1 - g0);
    const double lo = L0 < L1 ? L0 : L1;
    const double hi = L0 < L1 ? L1 : L0;
    if (!(Ln > lo && Ln < hi)) Ln = 0.5 * (L0 + L1);
    double gn;
    if (!g(Ln, gn)) return 1;
    const double change = std::fabs(Ln - L1);
    if ((gn < 0.0) == (g1 < 0.0)) {
      L1 = Ln;
      g1 = gn;
    } else {
      L0 = L1;
      g0 = g1;
      L1 = Ln;
      g1 = gn;
    }
    if (change <= 1e-7 * std::fabs(Ln) || gn == 0.0) {
      const double e = moduleExp(-Ln);
      x = moduleExp(-e);
      xc = -expm1(-e);
      return 0;
    }
  }
  return 1;
}

}  // namespace

// The c with Pr(|T_nu| <= c) = p: x with I_x(nu/2, 1/2) = 1 - p, c = sqrt((1 - x) nu/x).
// Newton/Halley iteration of betaQuantile (tolerance 1e-7 of the smaller tail, 30 steps) with
// iterates kept in [2.2250738585072e-293, 1 - 2.2250738585072e-293] of the variable solved for;
// if that fails, a safeguarded secant search on the double-log scale. The target is passed as
// both tails (1 - p and p) so that a tiny p is solved as given. When the solution has x > 1/2 a
// final Newton step in 1 - x at the exact pair recovers the digits that x near 1 cannot hold.
// p < 1e-100: c = p/(2 pdf(0)), the leading term, exact to double precision there.
// Infinite nu: the normal quantile at 1/2 + p/2. Failure (status 1, c missing): p outside
// [0, 1), nu <= 0, or both searches failing.
// Accuracy (mpmath, test output "tTwoSidedQuantile Max"): see tests/dist.
int tTwoSidedQuantile(double p, double nu, double& c) noexcept {
  c = missingValue();
  if (std::isnan(p) || p < 0.0 || p >= 1.0 || (!std::isnan(nu) && nu <= 0.0)) return 1;
  if (p == 0.0) {
    c = 0.0;
    return 0;
  }
  if (infiniteDf(nu)) {
    c = normalQuantile(0.5 + 0.5 * p);
    return 0;
  }
  const double a = std::ldexp(nu, -1);
  if (p < 1e-100) {
    // Far below the representable range of 1 - x (clamped at 2.2e-293, so c above about 1e-146):
    // Pr(|T| <= c) = 2 c pdf_T(0) (1 + O(c^2)) with pdf_T(0) = 1/(sqrt(nu) B(1/2, nu/2)); the
    // O(c^2) term is below 1e-190 relative here.
    c = 0.5 * p * std::sqrt(nu) * moduleExp(logBeta(0.5, a));
    return 0;
  }
  double x, xc;
  if (detail::betaQuantileTails(1.0 - p, p, a, 0.5, 2.2250738585072e-293, x, xc) != 0) {
    if (doubleLogSecant(1.0 - p, a, 0.5, a / (a + 0.5), x, xc) != 0) return 1;
  }
  if (!(x > 0.0)) return 1;
  // x near 1 holds only half an ulp of 1 (1e-8 relative in c at nu = 1e9): one step in 1 - x.
  detail::refineNearOne(1.0 - p, p, a, 0.5, x, xc);
  c = std::sqrt(xc * nu / x);
  return 0;
}

// Pr(T_nu > |x|) = I_w(nu/2, 1/2)/2 with w = nu/(nu + x^2) and 1 - w = x^2/(nu + x^2) formed
// directly, on the log scale of the incomplete beta fraction (incompleteBetaLog); the other tail
// is 1/2 + (1 - I_w)/2 from the complement given by the same call. |x| > 1e150 (x^2 would
// overflow): the leading term I_w = w^a/(a B(a, 1/2)), a = nu/2, log w = log nu - 2 log |x| (the
// O(w) correction is below 1e-290 there). Infinite nu: Phi(x) and Phi(-x). A tail below the
// smallest normal double is 0 (moduleExp underflows to exactly 0).
// Accuracy (mpmath, data/reference/dist_tails.csv through the command line): see
// tests/cli/dist_test.cpp, test output "t cdf".
int tTails(double x, double nu, double& lower, double& upper) noexcept {
  if (std::isnan(x) || (!std::isnan(nu) && !(nu > 0.0))) return 1;
  if (infiniteDf(nu)) {
    lower = normalCdf(x);
    upper = normalCdf(-x);
    return 0;
  }
  const double ax = std::fabs(x);
  double tail = 0.5, body = 0.5;  // Pr(T > |x|), Pr(T <= |x|)
  if (ax > 0.0) {
    const double a = std::ldexp(nu, -1);
    if (ax > 1e150) {
      tail = 0.5 * moduleExp(a * (std::log(nu) - 2.0 * std::log(ax)) - std::log(a) - logBeta(a, 0.5));
      body = 1.0;
    } else {
      const double x2 = ax * ax;
      double logI, logIc;
      if (incompleteBetaLog(nu / (nu + x2), x2 / (nu + x2), a, 0.5, logI, logIc) != 0) return 1;
      tail = 0.5 * moduleExp(logI);
      body = 0.5 + 0.5 * moduleExp(logIc);
    }
  }
  lower = x < 0.0 ? tail : body;
  upper = x < 0.0 ? body : tail;
  return 0;
}

// Pr(F <= x) = I_y(df1/2, df2/2) with y = s/(s + df2), 1 - y = df2/(s + df2), s = x df1, both
// from incompleteBetaLog at that exact pair. Where s/df2 lies outside [e^-644, e^644] the
// leading terms: I_y = y^a/(a B(a, b)) with y = s/df2, or 1 - I_y = (df2/s)^b/(b B(a, b)) (O(y)
// corrections below 1e-280). Infinite df2: chi^2_df1 <= df1 x, from P and Q of the incomplete
// gamma of shape df1/2 at df1 x/2 (each tail computed on its own side). x <= 0: (0, 1).
// Accuracy (mpmath, data/reference/dist_tails.csv through the command line): see
// tests/cli/dist_test.cpp, test output "f cdf".
int fTails(double x, double df1, double df2, double& lower, double& upper) noexcept {
  if (std::isnan(x) || std::isnan(df1) || !(df1 > 0.0) || df1 > kInt32Max || (!std::isnan(df2) && !(df2 > 0.0)))
    return 1;
  if (x <= 0.0) {
    lower = 0.0;
    upper = 1.0;
    return 0;
  }
  const double a = std::ldexp(df1, -1);
  if (infiniteDf(df2)) {
    if (a > 1.0 && x > kLargestDouble / a) {
      lower = 1.0;
      upper = 0.0;
      return 0;
    }
    double P, Q, density;
    if (incompleteGamma(a * x, a, P, Q, density) != 0) return 1;
    lower = P;
    upper = Q;
    return 0;
  }
  const double b = std::ldexp(df2, -1);
  const double logRatio = std::log(x) + std::log(df1) - std::log(df2);  // log(s/df2)
  if (logRatio < -644.0) {
    lower = moduleExp(a * logRatio - std::log(a) - logBeta(a, b));
    upper = 1.0;
    return 0;
  }
  if (logRatio > 644.0) {
    lower = 1.0;
    upper = moduleExp(-b * logRatio - std::log(b) - logBeta(a, b));
    return 0;
  }
  const double s = x * df1;
  double logI, logIc;
  if (incompleteBetaLog(s / (s + df2), df2 / (s + df2), a, b, logI, logIc) != 0) return 1;
  lower = moduleExp(logI);
  upper = moduleExp(logIc);
  return 0;
}

// The t with Pr(T_nu <= t) = p: for the smaller tail s = min(p, q), w = nu/(nu + t^2) solves
// I_w(nu/2, 1/2) = 2 s (complement 1 - 2 s, exact for s >= 1/4) through betaQuantileComplement,
// t = sqrt(nu (1 - w)/w), negative when p < q; p = q gives 0. w below 1e-250 (t beyond about
// 1e125 sqrt nu): t from logarithms, w = exp((log 2s + log a + log B(a, 1/2))/a) when it
// underflowed; a t beyond the double range fails. Infinite nu: normalQuantileComplement.
// Accuracy (mpmath, data/reference/dist_tails.csv through the command line): see
// tests/cli/dist_test.cpp, test output "t quantile".
int tQuantileComplement(double p, double q, double nu, double& out) noexcept {
  out = missingValue();
  if (std::isnan(p) || std::isnan(q) || !(p > 0.0 && p <= 1.0 && q > 0.0 && q <= 1.0) ||
      (!std::isnan(nu) && !(nu > 0.0)))
    return 1;
  if (infiniteDf(nu)) {
    out = normalQuantileComplement(p, q);
    return !isMissing(out) ? 0 : 1;
  }
  if (p == q) {
    out = 0.0;
    return 0;
  }
  const double s = p < q ? p : q;
  const double a = std::ldexp(nu, -1);
  double w, wc;
  if (betaQuantileComplement(2.0 * s, 1.0 - 2.0 * s, a, 0.5, w, wc) != 0 || !(wc > 0.0)) return 1;
  double t;
  if (w >= 1e-250) {
    t = std::sqrt(nu * wc / w);
  } else {
    const double logW = w >= 1e-300 ? std::log(w) : (std::log(2.0 * s) + std::log(a) + logBeta(a, 0.5)) / a;
    const double logT = 0.5 * (std::log(nu) + std::log(wc) - logW);
    if (!(logT < 709.0)) return 1;
    t = moduleExp(logT);
  }
  out = p < q ? -t : t;
  return 0;
}

// The f with Pr(F <= f) = p: y with I_y(df1/2, df2/2) = p (complement q) through
// betaQuantileComplement, f = (df2/df1) y/(1 - y). With y or 1 - y below 1e-250, or df2/df1
// beyond e^100, f from logarithms (an underflowed y or 1 - y from its leading term); f below the
// smallest normal double is 0, beyond the double range a failure. Infinite df2 (missing or above
// 2147483647): the chi-square limit, 2 gammaQuantileComplement(p, q, df1/2)/df1.
// Accuracy (mpmath, data/reference/dist_tails.csv through the command line): see
// tests/cli/dist_test.cpp, test output "f quantile".
int fQuantileComplement(double p, double q, double df1, double df2, double& out) noexcept {
  out = missingValue();
  if (std::isnan(p) || std::isnan(q) || !(p > 0.0 && p <= 1.0 && q > 0.0 && q <= 1.0) || std::isnan(df1) ||
      !(df1 > 0.0) || df1 > kInt32Max || (!std::isnan(df2) && !(df2 > 0.0)))
    return 1;
  const double a = std::ldexp(df1, -1);
  if (infiniteDf(df2)) {
    double g;
    if (gammaQuantileComplement(p, q, a, g) != 0) return 1;
    out = g / a;
    return 0;
  }
  const double b = std::ldexp(df2, -1);
  double y, yc;
  if (betaQuantileComplement(p, q, a, b, y, yc) != 0) return 1;
  const double logScale = std::log(df2) - std::log(df1);
  if (y >= 1e-250 && yc >= 1e-250 && std::fabs(logScale) < 100.0) {
    out = (df2 / df1) * (y / yc);
    return 0;
  }
  const double lb = logBeta(a, b);
  const double logY = y >= 1e-300 ? std::log(y) : (std::log(p) + std::log(a) + lb) / a;
  const double logYc = yc >= 1e-300 ? std::log(yc) : (std::log(q) + std::log(b) + lb) / b;
  const double logF = logScale + logY - logYc;
  if (!(logF < 709.0)) return 1;
  out = moduleExp(logF);
  return 0;
}

}  // namespace zu
