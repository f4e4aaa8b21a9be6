// The regularized incomplete beta function and its inverse (see beta.h for the contracts).
#include "dist/beta.h"

#include <cmath>
#include <limits>

#include "dist/elementary.h"
#include "dist/gamma.h"
#include "dist/normal.h"
#include "zuvarta/common.h"
#include "zuvarta/numeric.h"

namespace zu {
namespace {

constexpr double kInt32Max = 2147483647.0;
constexpr double kFractionTolerance = 8.881784197001256e-16;

// Evaluates the continued fraction of I_y(p0, q) (see incompleteBeta) and returns O with
// I_y(p0, q) = y * density * O. Returns false when 399 terms do not converge.
bool betaFraction(double y, double yc, double p0, double q, double& O) noexcept {
  const double p = p0 < 1.0 ? p0 + 1.0 : p0;
  const double ratio = y / yc;
  double K = 1.0, L = 1.0, N = 1.0, S = 0.0, F = 1.0, previous = 0.0;
  bool converged = false;
  for (int n = 1; n <= 399; ++n) {
    if (kFractionTolerance * F > std::fabs(F - previous)) {
      converged = true;
      break;
    }
    previous = F;
    const double alpha = (p + n - 1.0) * (n - q) * ratio / ((p + 2.0 * n - 2.0) * (p + 2.0 * n - 1.0));
    const double beta = n * (p + q + n - 1.0) * ratio / ((p + 2.0 * n - 1.0) * (p + 2.0 * n));
    K = alpha * K + L;
    L = beta * L + K;
    S = alpha * S + N;
    N = beta * N + S;
    if (L != 0.0) {
      int e;
      (void)std::frexp(L, &e);
      if (e > 354 || e < -354) {
        K = std::ldexp(K, -e);
        L = std::ldexp(L, -e);
        S = std::ldexp(S, -e);
        N = std::ldexp(N, -e);
      }
      F = N / L;
    } else {
      F = kLargestDouble;
    }
  }
  if (!converged) return false;
  O = p0 >= 1.0 ? F / p : (yc + (p + q - 1.0) * y * F / p) / (p - 1.0);
  return true;
}

// The orientation rule: work on the complement when x(a + b) > a + 2 sqrt(ab/(a + b + 1)) or
// 6x + x(a + b) > 3 + a.
bool useComplement(double x, double a, double b) noexcept {
  return x * (a + b) > a + 2.0 * std::sqrt(a * b / (a + b + 1.0)) || 6.0 * x + x * (a + b) > 3.0 + a;
}

// Cube-root normal approximation of I_x(a, b) for large shapes (Abramowitz & Stegun 26.5.21),
// as z for I = Phi(z).
double cubeRootNormalZ(double x, double a, double b) noexcept {
  const double u = std::cbrt(b * x / (a * (1.0 - x)));
  return ((1.0 - 1.0 / (9.0 * b)) * u - 1.0 + 1.0 / (9.0 * a)) / std::sqrt(1.0 / (9.0 * a) + u * u / (9.0 * b));
}

}  // namespace

// I_x(a, b) and its density.
// Method: log density l = (a-1) log x + (b-1) log1p(-x) - logBeta(a, b); l < -708.3964185 gives
// I = 0 or 1 by the side of the mean. Otherwise the continued fraction of I_y(p, q) in the
// orientation of the rule above (complement x <-> 1-x, a <-> b), evaluated forward two partial
// terms per step (at most 399, relative tolerance 4 eps) with power-of-two rescaling beyond 2^354;
// shapes below 1 are raised by one and stepped back. Source: the fraction of A. R. DiDonato &
// A. H. Morris (ACM TOMS 18 (1992), Algorithm 708, eq. 2.5) in the form of G. W. Cran, K. J.
// Martin & G. E. Thomas (Appl. Statist. AS 109/63). No convergence with both shapes large
// (a > 5000 and b > 100, or the reverse): cube-root normal approximation.
// Status: 0; -1 bad arguments or no convergence (I = -1, density 0); 1 when a or b > 2147483647.
// Accuracy (mpmath, test output "incompleteBeta Max"): see the tolerances in tests/dist.
int incompleteBeta(double x, double a, double b, double& I, double& density) noexcept {
  if (std::isnan(x) || std::isnan(a) || std::isnan(b)) {
    I = -1.0;
    density = 0.0;
    return -1;
  }
  if (a > kInt32Max || b > kInt32Max) return 1;
  if (x < 0.0 || x > 1.0 || a <= 0.0 || b <= 0.0) {
    I = -1.0;
    density = 0.0;
    return -1;
  }
  if (x == 0.0 || x == 1.0) {
    I = x;
    density = 0.0;
    return 0;
  }
  const double l = (a - 1.0) * std::log(x) + (b - 1.0) * log1p(-x) - logBeta(a, b);
  if (l < kLogSmallestNormal) {
    I = x > a / (a + b) ? 1.0 : 0.0;
    density = 0.0;
    return 0;
  }
  density = moduleExp(l);
  const bool complement = useComplement(x, a, b);
  const double y = complement ? 1.0 - x : x;
  const double yc = complement ? x : 1.0 - x;
  double O;
  double result;
  if (betaFraction(y, yc, complement ? b : a, complement ? a : b, O)) {
    result = y * density * O;
    if (complement) result = 1.0 - result;
  } else if ((a > 5000.0 && b > 100.0) || (b > 5000.0 && a > 100.0)) {
    result = normalCdf(cubeRootNormalZ(x, a, b));
  } else {
    I = -1.0;
    density = 0.0;
    return -1;
  }
  I = result < 0.0 ? 0.0 : (result > 1.0 ? 1.0 : result);
  return 0;
}

// log I_x(a, b) and log(1 - I_x(a, b)), xc = 1 - x supplied by the caller (so that either
// argument may be tiny). The fraction of the orientation chosen gives its side on the log
// scale, log y + l + log O with no exponentiation; the other side is log1p(-exp(.)).
// Status 0, or -1 for bad arguments / no convergence, 1 for shapes above 2147483647.
// Accuracy (mpmath, via tTwoSidedProbability): 1e-14 relative on the complement.
int incompleteBetaLog(double x, double xc, double a, double b, double& logI, double& logIc) noexcept {
  if (std::isnan(x) || std::isnan(xc) || std::isnan(a) || std::isnan(b)) return -1;
  if (a > kInt32Max || b > kInt32Max) return 1;
  if (x < 0.0 || xc < 0.0 || x > 1.0 || xc > 1.0 || a <= 0.0 || b <= 0.0) return -1;
  constexpr double kMinusInf = -std::numeric_limits<double>::infinity();
  if (x == 0.0 || xc == 0.0) {
    logI = x == 0.0 ? kMinusInf : 0.0;
    logIc = x == 0.0 ? 0.0 : kMinusInf;
    return 0;
  }
  // The logarithm of the larger of x and 1 - x comes from the smaller through log1p: x near 1 is
  // rounded to half an ulp of 1, and (a - 1) log x would carry that error times a.
  const double lx = x > 0.5 ? log1p(-xc) : std::log(x);
  const double lxc = xc > 0.5 ? log1p(-x) : std::log(xc);
  const double l = (a - 1.0) * lx + (b - 1.0) * lxc - logBeta(a, b);
  const bool complement = useComplement(x, a, b);
  const double y = complement ? xc : x;
  const double yc = complement ? x : xc;
  double O;
  double direct;  // log of the side the fraction gives
  if (betaFraction(y, yc, complement ? b : a, complement ? a : b, O)) {
    if (!(O > 0.0)) return -1;
    direct = (complement ? lxc : lx) + l + std::log(O);
  } else if ((a > 5000.0 && b > 100.0) || (b > 5000.0 && a > 100.0)) {
    double lower, upper, logDensity;
    if (normalLogTails(cubeRootNormalZ(x, a, b), lower, upper, logDensity) != 0) return -1;
    logI = lower;
    logIc = upper;
    return 0;
  } else {
    return -1;
  }
  if (direct > 0.0) direct = 0.0;
  const double other = direct == 0.0 ? kMinusInf : log1p(-moduleExp(direct));
  logI = complement ? other : direct;
  logIc = complement ? direct : other;
  return 0;
}

int logIncompleteBetaComplement(double x, double a, double b, double& out) noexcept {
  double logI, logIc;
  const int status = incompleteBetaLog(x, 1.0 - x, a, b, logI, logIc);
  if (status == 0) out = logIc;
  return status;
}

namespace detail {

// Newton (Halley when a, b > 1) steps on I_v(a, b) = p from the start v, 30 at most, stopping at
// |I - p| < 1e-7 p with the last step taken; steps leaving (0, 1) are halved toward the end and
// iterates kept in [lo, 1 - lo] when lo > 0. The result is stored as x (or xc when swapped).
// Returns 0, or 1 on incompleteBeta failure or no convergence.
int newtonFromStart(double p, double a, double b, double lo, double v, bool swapped, double& x,
                    double& xc) noexcept {
  const double hi = 1.0 - lo;
  if (lo > 0.0) v = v < lo ? lo : (v > hi ? hi : v);
  for (int step = 0; step < 30; ++step) {
    double I, density;
    if (incompleteBeta(v, a, b, I, density) != 0) return 1;
    const double delta = I - p;
    double next;
    if (density < 5.562684646268004e-305) {
      next = p < I ? 0.0 : 1.0;
    } else if (a > 1.0 && b > 1.0) {
      next = v - delta / (density - 0.5 * delta * ((a - 1.0) / v - (b - 1.0) / (1.0 - v)));
    } else {
      next = v - delta / density;
    }
    if (next >= 1.0) next = (v + 1.0) / 2.0;
    if (next <= 0.0) next = v / 2.0;
    if (lo > 0.0) next = next < lo ? lo : (next > hi ? hi : next);
    if (std::fabs(delta) < p * 1e-7) {
      if (swapped) {
        xc = next;
        x = 1.0 - next;
      } else {
        x = next;
        xc = 1.0 - next;
      }
      return 0;
    }
    v = next;
  }
  return 1;
}

// Newton/Halley iteration for I_x(a, b) = p from the start of betaQuantile. p <= 0.5 is solved
// directly; p > 0.5 as 1 - p with the shapes exchanged. x is the solution, xc = 1 - x, the
// variable solved for being exact and the other formed by one subtraction. Iterates are kept in
// [lo, 1 - lo] when lo > 0. At most `maxSteps` steps; tolerance |I - p| < p 1e-7.
int betaQuantilePair(double p, double a, double b, double lo, double& x, double& xc) noexcept {
  return betaQuantileTails(p, 1.0 - p, a, b, lo, x, xc);
}

// As betaQuantilePair with both tails given, pc = 1 - p: the smaller is solved for as given, so
// a target formed as 1 - (1 - p) does not lose the digits of a tiny p.
int betaQuantileTails(double p, double pc, double a, double b, double lo, double& x, double& xc) noexcept {
  if (std::isnan(p) || std::isnan(pc) || std::isnan(a) || std::isnan(b) || p < 0.0 || p > 1.0 || pc < 0.0 ||
      pc > 1.0 || a <= 0.0 || b <= 0.0)
    return 1;
  if (p == 0.0) {
    x = 0.0;
    xc = 1.0;
    return 0;
  }
  if (pc == 0.0) {  // p == 1 exactly (a given pc > 0 with p rounded to 1 is solved as pc)
    x = 1.0;
    xc = 0.0;
    return 0;
  }
  bool swapped = false;
  if (p > 0.5) {
    p = pc;
    const double t = a;
    a = b;
    b = t;
    swapped = true;
  }
  // Start: a rational normal quantile (Abramowitz & Stegun 26.2.23), then for a, b > 1 the
  // approximation of A & S 26.5.22, else a normal approximation with the small-x power form.
  const double y = std::sqrt(-2.0 * std::log(p));
  const double z = y - (0.27061 * y + 2.30753) / ((0.04481 * y + 0.99229) * y + 1.0);
  double v;
  if (a > 1.0 && b > 1.0) {
    const double s = 1.0 / (2.0 * b - 1.0);
    const double t = 1.0 / (2.0 * a - 1.0);
    const double h = 2.0 / (s + t);
    const double r = (z * z - 3.0) / 6.0;
    const double w = z * std::sqrt(r + h) / h - (s - t) * (0.8333 + r - 0.6666 / h);
    if (2.0 * w < 700.0) {
      v = a / (a + b * moduleExp(2.0 * w));
    } else {
      // e^(2w) would overflow: the leading term I ~ x^a/(a B(a, b)) instead.
      v = moduleExp((std::log(p) + std::log(a) + logBeta(a, b)) / a);
    }
  } else {
    v = a / (a + b) - std::sqrt(a * b / ((a + b) * (1.0 + a + b))) * z;
    if (v < 1e-9) v = moduleExp(std::log(p) / a);
  }
  if (newtonFromStart(p, a, b, lo, v, swapped, x, xc) == 0) return 0;
  // Far in the lower tail with one shape below 1 the normal start can sit many decades above
  // the answer, and Newton's steps from above on the log-convex I_x shrink x by only about 1/a
  // each, so 30 steps do not reach it. Retry once from the leading term of the series,
  // I ~ x^a/(a B(a, b)), which is nearly exact there.
  const double power = (std::log(p) + std::log(a) + logBeta(a, b)) / a;
  if (!(power < 0.0)) return 1;
  return newtonFromStart(p, a, b, lo, moduleExp(power), swapped, x, xc);
}

// One Newton step on I_x(a, b) = p in the variable xc = 1 - x, for a solution with x > 1/2: x
// near 1 is resolved only to half an ulp of 1 (eps/(2 xc) relative in xc), xc to its own ulp.
// The probability is taken from the log-scale fraction at the exact pair (x, xc), the residual
// from the smaller of p and pc = 1 - p; dI/dxc = -x^(a-1) xc^(b-1)/B(a, b). The step is taken
// only when it is below half of xc (and the density is representable).
void refineNearOne(double p, double pc, double a, double b, double& x, double& xc) noexcept {
  if (!(x > 0.5 && xc > 0.0)) return;
  const double logDensity = (a - 1.0) * log1p(-xc) + (b - 1.0) * std::log(xc) - logBeta(a, b);
  if (!(logDensity > -700.0 && logDensity < 700.0)) return;
  double logI, logIc;
  if (incompleteBetaLog(x, xc, a, b, logI, logIc) != 0) return;
  const double residual = p <= pc ? moduleExp(logI) - p : pc - moduleExp(logIc);  // I - p
  const double step = residual / moduleExp(logDensity);
  if (std::fabs(step) < 0.5 * xc) {
    xc += step;
    x = 1.0 - xc;
  }
}

}  // namespace detail

namespace {

// The v in (0, 1) with I_v(a, b) = T for a smaller tail 0 < T <= 1/2, as v and vc = 1 - v, by
// Newton steps on G(t) = log I_v(a, b) - log T in t = log v, with v = e^t and 1 - v = -expm1(t)
// (so whichever of v and 1 - v is small keeps its digits). G increases with t and G(0) > 0;
// dG/dt = v density/I = exp(a t + (b - 1) log(1 - v) - log B(a, b) - log I). A step leaving the
// bracket found so far is replaced by bisection (or, with no lower end yet, by t -> 2t - 1).
// Stops once a step is below 1e-13 |t| (the error after it is below the evaluation noise) or
// the bracket is 4 ulps wide. Returns false when the incomplete beta fails, no lower end is found
// above t = -740, or 400 evaluations do not settle.
bool solveTailOnLogScale(double T, double a, double b, double start, double& v, double& vc) noexcept {
  const double logT = std::log(T);
  const double lb = logBeta(a, b);
  double lo = 0.0, hi = 0.0;
  bool haveLo = false, settled = false;
  double t = (start < 0.0 && start > -740.0) ? start : -1.0;
  for (int evaluation = 0; evaluation < 400; ++evaluation) {
    const double vt = moduleExp(t), vct = -expm1(t);
    double G, slope;
    if (!(vct > 0.0)) {  // v rounds to 1: I = 1 there
      G = -logT;
      slope = 0.0;
    } else {
      double logI, logIc;
      if (incompleteBetaLog(vt, vct, a, b, logI, logIc) != 0) return false;
      G = logI - logT;
      const double lvc = vct < 0.5 ? std::log(vct) : log1p(-vt);
      const double e = a * t + (b - 1.0) * lvc - lb - logI;
      slope = e < 700.0 ? moduleExp(e) : 0.0;
    }
    if (G == 0.0) {
      settled = true;
      break;
    }
    if (G > 0.0) {
      hi = t;
    } else {
      lo = t;
      haveLo = true;
    }
    double next = slope > 0.0 ? t - G / slope : t;
    if (haveLo) {
      if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
    } else if (!(next < hi) || next < 2.0 * t - 1.0) {
      next = 2.0 * t - 1.0;
      if (next < -740.0) {
        if (t <= -740.0) return false;
        next = -740.0;
      }
    }
    const double step = std::fabs(next - t);
    t = next;
    if (step <= 1e-13 * std::fabs(t) || (haveLo && hi - lo <= 8.9e-16 * std::fabs(lo))) {
      settled = true;
      break;
    }
  }
  if (!settled) return false;
  v = moduleExp(t);
  vc = -expm1(t);
  return true;
}

}  // namespace

// The pair (x, 1 - x) with I_x(a, b) = p, 1 - I_x(a, b) = q.
// Method: the smaller tail T = min(p, q) is solved as a lower tail, I_v(a, b) = p for p <= q,
// I_v(b, a) = q (v = 1 - x) otherwise. Far tails: I_v(a, b) = v^a/(a B(a, b)) (1 + O(v)), so
// where that leading term puts v below e^-644 (about 1e-280) it is the answer to double
// precision, v = exp((log T + log a + log B(a, b))/a) (0 when it underflows). Otherwise the
// Newton/Halley iteration of betaQuantile gives a start for the log-scale Newton of
// solveTailOnLogScale, which settles the last digits in the variable of the smaller tail (the
// plain iteration stops at |I - p| < 1e-7 p, which for a shape below 1 leaves about 1e-7/a^2
// relative in x). Accuracy (mpmath, data/reference/dist_tails.csv through the command line):
// see tests/cli/dist_test.cpp, test output "beta quantile".
int betaQuantileComplement(double p, double q, double a, double b, double& x, double& xc) noexcept {
  if (std::isnan(p) || std::isnan(q) || std::isnan(a) || std::isnan(b) || p < 0.0 || p > 1.0 || q < 0.0 || q > 1.0 ||
      !(a > 0.0) || !(b > 0.0) || a > kInt32Max || b > kInt32Max)
    return 1;
  if (p == 0.0) {
    x = 0.0;
    xc = 1.0;
    return 0;
  }
  if (q == 0.0) {
    x = 1.0;
    xc = 0.0;
    return 0;
  }
  const bool lower = p <= q;
  const double T = lower ? p : q;
  const double A = lower ? a : b;
  const double B = lower ? b : a;
  double v, vc;
  const double leading = (std::log(T) + std::log(A) + logBeta(A, B)) / A;
  if (leading < -644.0) {
    v = moduleExp(leading);
    vc = 1.0;
  } else {
    double start = leading < -1.0 ? leading : -1.0;
    double s, sc;
    if (detail::betaQuantileTails(T, lower ? q : p, A, B, 0.0, s, sc) == 0 && s > 0.0 && sc > 0.0)
      start = s > 0.5 ? log1p(-sc) : std::log(s);
    if (!solveTailOnLogScale(T, A, B, start, v, vc)) return 1;
  }
  x = lower ? v : vc;
  xc = lower ? vc : v;
  return 0;
}

// The x with I_x(a, b) = p.
// Method: p = 0 and 1 exactly; p > 1/2 solved as 1 - p with the shapes exchanged. Start from the
// approximation of Abramowitz & Stegun 26.5.22 (a, b > 1, constants 0.8333 and 0.6666 as in
// their formula) or a normal/power start; then Newton steps, with Halley's correction when
// a, b > 1, on I_x - p, stopping when |I - p| < 1e-7 p (the last step squares that error);
// steps leaving (0, 1) are halved toward the end. 30 steps at most.
// Failure (status 1): bad arguments, incompleteBeta failing, no convergence.
// Accuracy (mpmath, test output "betaQuantile Max"): see tests/dist.
int betaQuantile(double p, double a, double b, double& out) noexcept {
  double x, xc;
  if (detail::betaQuantilePair(p, a, b, 0.0, x, xc) != 0) return 1;
  out = x;
  return 0;
}

}  // namespace zu
