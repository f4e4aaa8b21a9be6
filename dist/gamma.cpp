// Logarithmic helpers, log-gamma, log-beta, the incomplete gamma function and the chi-square
// distribution (see gamma.h for the contracts).
#include "dist/gamma.h"

#include <cmath>
#include <limits>

#include "dist/elementary.h"
#include "dist/normal.h"
#include "zuvarta/common.h"
#include "zuvarta/numeric.h"

namespace zu {
namespace {

constexpr double kLogSqrt2Pi = 0.9189385332046728;
constexpr double kLn2 = 0.6931471805599453;
constexpr double kTolerance = 5.551115123125785e-16;
constexpr double kExpLimit = 709.782712893384;

// log Gamma on [1, 2] (W. J. Cody & K. E. Hillstrom, Math. Comp. 21 (1967) 198-203, rational
// approximations): log Gamma(1 + c) = c N1(c)/D1(c) on [1, 1.5), log Gamma(2 + d) = d N2(d)/D2(d)
// on [1.5, 2]. Constant term first.
constexpr double kN1[7] = {-0.5772156649015329, -0.8017986934675778, 0.2079812846119617, 0.7494577256954738,
                           0.36252537533106266, 0.05692342633165193, 0.002126546376940967};
constexpr double kD1[7] = {1.0, 2.8139668163177345, 2.9550965510668346, 1.4276752135116328,
                           0.31469269123782706, 0.026724016735058816, 0.0005124543681927987};
constexpr double kN2[7] = {0.42278433509846713, 0.9712118746069075, 0.8058203645027399, 0.3098673634213962,
                           0.05678875296955259, 0.004410493669232917, 9.627912858833401e-05};
constexpr double kD2[7] = {1.0, 1.5344580849517535, 0.8949255863507323, 0.24611091348667924,
                           0.03194668377437606, 0.0016767266689027731, 0.000021326962979603636};

double poly7(const double (&c)[7], double x) noexcept {
  double r = c[6];
  for (int i = 5; i >= 0; --i) r = r * x + c[i];
  return r;
}

}  // namespace

// log(1 + x). |x| > 0.03125: log(1 + x); else u = x/(1 + x/2) (so 1 + x = (1 + u/2)/(1 - u/2))
// and log1p = u + u^3 (0.08333333333333427 - 0.0023812878804825234 u^2)/(1 - 0.178575454351365 u^2),
// a minimax fit of the atanh series. Accuracy (mpmath): 2.2e-16 relative on |x| <= 0.03125.
double log1p(double x) noexcept {
  if (std::isnan(x)) return x;
  if (std::fabs(x) > 0.03125) return std::log(1.0 + x);
  const double u = x / (1.0 + std::ldexp(x, -1));
  const double u2 = u * u;
  return u + u * u2 * (0.08333333333333427 - 0.0023812878804825234 * u2) / (1.0 - 0.178575454351365 * u2);
}

// e^x - 1. |x| > 0.01: moduleExp(x) - 1; else the Taylor polynomial to x^6/720 in nested form.
// Accuracy (mpmath): 2.2e-16 relative on |x| <= 0.01.
double expm1(double x) noexcept {
  if (std::isnan(x)) return x;
  if (std::fabs(x) > 0.01) return moduleExp(x) - 1.0;
  return x * (1.0 + x / 2.0 * (1.0 + x / 3.0 * (1.0 + x / 4.0 * (1.0 + x / 5.0 * (1.0 + x / 6.0)))));
}

// log(e^a + e^b) = max + log1p(e^(min - max)); a == b: a + log 2.
double logAddExp(double a, double b) noexcept {
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
  if (a > b) return a + log1p(moduleExp(b - a));
  if (a == b) return a + kLn2;
  return b + log1p(moduleExp(a - b));
}

// log Gamma(x).
// x <= DBL_MIN: -99 (sentinel). |x - 1| or |x - 2| < eps/2: 0. x >= 15: Stirling,
// log sqrt(2pi) - x + (x - 1/2) log x + stirlingCorrection(x). Otherwise the recurrence to
// b in [1, 2] with a accumulated product (a = Gamma(x)/Gamma(b)), then log a plus the rational
// approximation on [1, 1.5) or [1.5, 2]; half-integers use log Gamma(3/2) = -0.12078223763524522.
// Accuracy (mpmath, test output "logGamma Max"): absolute 3e-16 near the zeros at 1 and 2,
// relative 4e-16 elsewhere on [1e-300, 1e10].
double logGamma(double x) noexcept {
  if (std::isnan(x)) return x;
  if (x <= kSmallestNormal) return -99.0;
  if (std::fabs(x - 1.0) < kUnitRoundoff || std::fabs(x - 2.0) < kUnitRoundoff) return 0.0;
  if (x >= 15.0) return kLogSqrt2Pi - x + (x - 0.5) * std::log(x) + stirlingCorrection(x);
  double a = 1.0, b = x;
  while (b < 1.0) {
    a /= b;
    b += 1.0;
  }
  while (b > 2.0) {
    b -= 1.0;
    a *= b;
  }
  if (std::fabs(x - 0.5 - std::trunc(x)) < kUnitRoundoff) return std::log(a) - 0.12078223763524522;
  double g;
  if (b < 1.5) {
    const double c = b - 1.0;
    g = c * poly7(kN1, c) / poly7(kD1, c);
  } else {
    const double d = b - 2.0;
    g = d * poly7(kN2, d) / poly7(kD2, d);
  }
  return std::log(a) + g;
}

// Stirling's series to the x^-11 term: (1/x)(1/12 - s/360 + s^2/1260 - s^3/1680 + s^4/1188
// - 691 s^5/360360), s = 1/x^2. Truncation below 1e-19 relative for x >= 15.
double stirlingCorrection(double x) noexcept {
  const double r = 1.0 / x;
  const double s = r * r;
  return r * (0.08333333333333333 +
              s * (-0.002777777777777778 +
                   s * (0.0007936507936507937 +
                        s * (-0.0005952380952380953 + s * (0.0008417508417508417 + s * (-0.0019175269175269176))))));
}

// log B(a, b), p = min, q = max. q < 15: sum of logGamma; else
// (p + q - 1/2) log1p(-p/(p + q)) + p - p log q + logGamma(p) + stirling(q) - stirling(p + q),
// which avoids the cancellation of the large log Gamma terms. 99 when a or b <= 0.
// Accuracy (mpmath): 1e-15 relative (test output "logBeta Max").
double logBeta(double a, double b) noexcept {
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
  if (a <= 0.0 || b <= 0.0) return 99.0;
  const double p = a < b ? a : b;
  const double q = a < b ? b : a;
  if (q < 15.0) return logGamma(q) + logGamma(p) - logGamma(p + q);
  return (q + p - 0.5) * log1p(-p / (q + p)) + p - p * std::log(q) + logGamma(p) + stirlingCorrection(q) -
         stirlingCorrection(q + p);
}

namespace {

// Keeps the four recurrence terms of a continued fraction in range by powers of two.
void rescaleTerms(double& a1, double& a2, double& b1, double& b2) noexcept {
  const double m = std::fabs(a1);
  if (m != 0.0 && (m < 1.491668147e-154 || m > 1.3407807929943e154)) {
    int e;
    (void)std::frexp(a1, &e);
    a1 = std::ldexp(a1, -e);
    a2 = std::ldexp(a2, -e);
    b1 = std::ldexp(b1, -e);
    b2 = std::ldexp(b2, -e);
  }
}

}  // namespace

// P(a, x) = gamma(a, x)/Gamma(a), Q = 1 - P, density x^(a-1) e^-x / Gamma(a).
// Method, with o = a + 1 for a < 1 (one recurrence step back at the end) else o = a:
//   log of the leading factor x^(o-1) e^-x / Gamma(o) directly, or for o >= 10 with x/o within
//   0.3 of 1 through (o - 1) log(x/o) and Stirling (no cancellation of large logarithms);
//   o >= 1e9 and |x - o| <= 0.7 sqrt(o) + 0.02 o: uniform asymptotic (cube-root normal with a
//   first correction term);
//   x <= o or x <= 1: lower series sum x^j/(o (o+1)...(o+j)) (2000 terms at most); for o >= 1e9
//   the continued fraction of the lower function (1000 terms),
//     gamma(o, x) = x^o e^-x/(o - o x/(o + 1 + x/(o + 2 - (o + 1) x/(o + 3 + 2x/(o + 4 - ...)))));
//   else Legendre's continued fraction for Q (1000 terms), relative tolerance 2.5 eps, with
//   power-of-two rescaling.
// Sources: the series and fractions in Abramowitz & Stegun 6.5.29, 6.5.31; DLMF 8.9.2.
// Failure (status 1; P = Q = -2, density 0): x < 0, a < 0, NaN, or no convergence.
// Accuracy (mpmath, test output "incompleteGamma Max"): see the test tolerances.
int incompleteGamma(double x, double a, double& P, double& Q, double& density) noexcept {
  auto fail = [&] {
    P = Q = -2.0;
    density = 0.0;
    return 1;
  };
  if (std::isnan(x) || std::isnan(a) || x < 0.0 || a < 0.0) return fail();
  if (a == 0.0) {
    P = 1.0;
    Q = 0.0;
    density = 0.0;
    return 0;
  }
  if (x == 0.0) {
    P = 0.0;
    Q = 1.0;
    density = a == 1.0 ? 1.0 : 0.0;
    return 0;
  }
  const bool shifted = a < 1.0;
  const double o = shifted ? a + 1.0 : a;
  const double r = x / o;
  double t;
  if (o < 10.0 || std::fabs(r - 1.0) > 0.3) {
    t = (o - 1.0) * std::log(x) - x - logGamma(o);
  } else {
    t = o - kLogSqrt2Pi - x + (o - 1.0) * std::log(r) - 0.5 * std::log(o) - stirlingCorrection(o);
  }
  auto leading = [&] {
    if (t < -kExpLimit) return 0.0;
    if (t > kExpLimit) return kLargestDouble;
    return moduleExp(t);
  };
  bool lowerSide = x <= o || x <= 1.0;
  double side;  // P when lowerSide, else Q
  if (o >= 1e9 && std::fabs(x - o) <= 0.7 * std::sqrt(o) + 0.02 * o) {
    if (r > 1000.0) {
      lowerSide = true;
      side = 1.0;
    } else if (r < 0.001) {
      lowerSide = true;
      side = 0.0;
    } else {
      const double m = 9.0 * o;
      const double sm = std::sqrt(m);
      const double y = (std::cbrt(r) - 1.0 + 1.0 / m) * sm;
      const double d = y * y;
      const double phi = 0.3989422804014327 * moduleExp(-std::ldexp(d, -1));
      const double w = phi * ((d / 3.0 - 1.0) * y / 4.0 - (7.0 - d * (4.0 + d)) / (15.0 * sm)) / m;
      const double f = normalCdf(-std::fabs(y));
      // Y > 0: Q = F - w formed directly, P = 1 - Q; otherwise P = F + w, Q = 1 - P.
      if (y > 0.0) {
        lowerSide = false;
        side = f - w;
      } else {
        lowerSide = true;
        side = f + w;
      }
    }
  } else if (lowerSide && o < 1e9) {
    double term = 1.0 / o;
    double sum = term;
    int j = 1;
    for (; j <= 2000; ++j) {
      term *= x / (o + j);
      sum += term;
      if (term <= kTolerance * sum) break;
    }
    if (j > 2000) return fail();
    side = leading() * x * sum;
  } else if (lowerSide) {
    // Continued fraction of the lower function: o * gamma(o, x) e^x x^-o = 1/(1 - c1/(1 + c2/(...)))
    // in the form 1/(b0 + a1/(b1 + a2/(b2 + ...))) with b_k = o + k, a_{2k+1} = -(o + k) x,
    // a_{2k} = k x; forward recurrence for the convergents.
    // Convergents A_n/B_n of K = b0 + a1/(b1 + a2/(b2 + ...)) with b_n = o + n,
    // a_{2k+1} = -(o + k) x, a_{2k} = k x; P = leading * x / K.
    double aPrev = 1.0, a = o, bPrev = 0.0, b = 1.0;
    double previous = 1.0 / o;
    double value = previous;
    int n = 1;
    for (; n <= 1000; ++n) {
      const int k = n / 2;
      const double an = (n % 2 == 1) ? -(o + k) * x : k * x;
      const double bn = o + n;
      const double aNext = bn * a + an * aPrev;
      const double bNext = bn * b + an * bPrev;
      aPrev = a;
      a = aNext;
      bPrev = b;
      b = bNext;
      rescaleTerms(a, aPrev, b, bPrev);
      if (a == 0.0) continue;
      value = b / a;
      if (std::fabs(value - previous) <= kTolerance * std::fabs(value)) break;
      previous = value;
    }
    if (n > 1000) return fail();
    side = leading() * x * value;
  } else {
    // Legendre's fraction U = 1/(1 + v0/(1 + v1/(1 + ...))), v_2k = (k + 1 - o)/x, v_2k+1 = (k + 1)/x.
    double aPrev2 = 0.0, aPrev = 1.0, bPrev2 = 1.0, bPrev = 1.0;
    double previous = 1.0;
    double value = 1.0;
    int n = 0;
    for (; n <= 1000; ++n) {
      const int k = n / 2;
      const double vn = (n % 2 == 0) ? (k + 1 - o) / x : (k + 1) / x;
      const double an = aPrev + vn * aPrev2;
      const double bn = bPrev + vn * bPrev2;
      aPrev2 = aPrev;
      aPrev = an;
      bPrev2 = bPrev;
      bPrev = bn;
      rescaleTerms(aPrev, aPrev2, bPrev, bPrev2);
      if (bPrev != 0.0) {
        value = aPrev / bPrev;
        if (std::fabs(value - previous) <= kTolerance * std::fabs(value)) break;
        previous = value;
      }
    }
    if (n > 1000) return fail();
    side = leading() * value;
  }
  density = leading();
  if (shifted) {
    if (lowerSide) {
      side += density;
    } else {
      side -= density;
    }
    // x^(a-1) e^-x / Gamma(a) = density_(a+1) a/x, capped at the largest double.
    density = (x < 1.0 && density * a > kLargestDouble * x) ? kLargestDouble : density * a / x;
  }
  if (side < 0.0) side = 0.0;
  if (side > 1.0) side = 1.0;
  if (lowerSide) {
    P = side;
    Q = 1.0 - side;
  } else {
    Q = side;
    P = 1.0 - side;
  }
  return 0;
}

// Pr(chi^2_df > x) = Q(df/2, x/2). Missing value when incompleteGamma fails.
double chiSquareUpperTail(double x, std::int32_t df) noexcept {
  double p, q, d;
  if (incompleteGamma(std::ldexp(x, -1), std::ldexp(static_cast<double>(df), -1), p, q, d) != 0) return missingValue();
  return q;
}

// The x with Pr(chi^2_df <= x) = p.
// Start from the Wilson-Hilferty cube-root transform of a rational normal quantile (Abramowitz &
// Stegun 26.2.23 and 26.4.17), or from the small-p power form exp((logGamma(b) + log(b p))/b);
// then iterate on the gamma variable m (x = 2m), b = df/2: p < 0.2 a multiplicative power step
// m (p/P)^(P/(m density)), p > 0.8 a Newton step on log Q, otherwise a Halley-type step; stop
// when |p - P| <= 1e-7 min(p, 1-p) and return the updated m. At most 11 evaluations; Q or the
// density 0 halves m, P = 0 doubles it.
// Failure (status 1, out = missing): p < 0, p >= 0.9999999999999, df <= 0, df >= 1e14, NaN,
// P == 1, m underflowing, or no convergence.
// Accuracy (mpmath, test output "chiSquareQuantile Max"): the last update follows a residual
// below 1e-7 q, leaving about 1e-14 relative in x.
int chiSquareQuantile(double p, double df, double& out) noexcept {
  out = missingValue();
  if (std::isnan(p) || std::isnan(df) || p < 0.0 || p >= 0.9999999999999 || df <= 0.0 || df >= 1e14) return 1;
  if (p == 0.0) {
    out = 0.0;
    return 0;
  }
  const double q = p < 1.0 - p ? p : 1.0 - p;
  const double y = std::sqrt(-2.0 * std::log(q));
  double z = y - (0.27061 * y + 2.30753) / ((0.04481 * y + 0.99229) * y + 1.0);
  if (p < 0.5) z = -z;
  const double b = std::ldexp(df, -1);
  const double e = 1.0 - 1.0 / (9.0 * b) + z / std::sqrt(9.0 * b);
  double m = e > 0.0 ? b * e * e * e : moduleExp((logGamma(b) + std::log(b * p)) / b);
  if (m <= kSmallestNormal) m = b;
  const double h = 1e-7 * q;
  int evaluations = 0;
  for (;;) {
    if (m <= kSmallestNormal || ++evaluations > 11) return 1;
    double lower, upper, density;
    if (incompleteGamma(m, b, lower, upper, density) != 0) return 1;
    if (upper == 0.0 || density == 0.0) {
      m = std::ldexp(m, -1);
      continue;
    }
    if (lower == 0.0) {
      m = std::ldexp(m, 1);
      continue;
    }
    if (lower == 1.0) return 1;
    const double diff = p - lower;
    if (p < 0.2) {
      m = m * modulePow(p / lower, lower / (m * density));
    } else if (p > 0.8) {
      m = m - log1p(-diff / (1.0 - lower)) * (1.0 - lower) / density;
    } else {
      const double bm1 = b - 1.0 > 0.0 ? b - 1.0 : 0.0;
      m = m + diff / (density + (bm1 / m - 1.0) * 0.5 * diff);
    }
    if (std::fabs(diff) <= h) {
      if (m <= kSmallestNormal) return 1;
      out = std::ldexp(m, 1);
      return 0;
    }
  }
}

// The x with P(a, x) = p, Q(a, x) = q.
// Method: the smaller tail T = min(p, q) is solved by Newton steps in t = log x on
// F(t) = +-(log S(e^t) - log T), S = P (lower, p <= q, sign +) or Q (upper, sign -), so that F
// increases with t; dF/dt = x density/S. log P(a, e^t) and log Q(a, e^t) are concave in t (the
// log-gamma law is log-concave), so Newton steps settle from one side. Start: the Wilson-Hilferty
// cube-root transform of the normal quantile (Abramowitz & Stegun 26.4.17) where it is positive;
// otherwise, lower tail, the leading term P = x^a/Gamma(a + 1) (1 + O(x)), and, upper tail,
// x = max(1, -log(q Gamma(a))). A step leaving the bracket found so far is replaced by
// bisection, or with one end unknown by a stride doubling from e^1; a tail that underflows to 0
// counts as beyond the bracket end. A lower tail below 1e-290 (where incompleteGamma's leading
// factor may underflow before P does) is summed here on the log scale. Stops once a step is below 1e-11 (relative in x; the error
// after it is far below the evaluation noise) or the bracket is 4 ulps wide.
// Far lower tail: where the leading term puts x below e^-644 (about 1e-280) it is the answer to
// double precision, x = exp((log p + log Gamma(a + 1))/a) (0 when it underflows).
// Accuracy (mpmath, data/reference/dist_tails.csv through the command line): see
// tests/cli/dist_test.cpp, test output "gamma quantile"; the rounding of a log x in the tail
// formula leaves about |log x| eps relative in x (5e-14 at x = 1e-200).
// Failure (1, out missing): bad arguments, q = 0 (the quantile is infinite), incompleteGamma
// failing, or 300 evaluations without settling.
int gammaQuantileComplement(double p, double q, double a, double& out) noexcept {
  out = missingValue();
  if (std::isnan(p) || std::isnan(q) || std::isnan(a) || p < 0.0 || p > 1.0 || q < 0.0 || q > 1.0 || !(a > 0.0) ||
      a > kLargestDouble || q == 0.0)
    return 1;
  if (p == 0.0) {
    out = 0.0;
    return 0;
  }
  const bool lower = p <= q;
  const double T = lower ? p : q;
  const double logT = std::log(T);
  const double sign = lower ? 1.0 : -1.0;
  const double leading = (logT + logGamma(a + 1.0)) / a;
  if (lower && leading < -644.0) {
    out = moduleExp(leading);
    return 0;
  }
  // Start.
  const double z = lower ? normalQuantile(p) : -normalQuantile(q);
  const double e = 1.0 - 1.0 / (9.0 * a) + z / std::sqrt(9.0 * a);
  double t;
  if (e > 0.0) {
    t = std::log(a) + 3.0 * std::log(e);
  } else if (lower) {
    t = leading;
  } else {
    const double L = -logT - logGamma(a);
    t = L > 1.0 ? std::log(L) : 0.0;
  }
  if (t > 700.0) t = 700.0;
  if (t < -740.0) t = -740.0;
  double lo = 0.0, hi = 0.0, stride = 1.0;
  bool haveLo = false, haveHi = false;
  for (int evaluation = 0; evaluation < 300; ++evaluation) {
    const double x = moduleExp(t);
    double P, Q, density;
    if (incompleteGamma(x, a, P, Q, density) != 0) return 1;
    const double S = lower ? P : Q;
    double logS = S > 0.0 ? std::log(S) : -std::numeric_limits<double>::infinity();
    if (lower && !(S > 1e-290) && x < a) {
      // incompleteGamma forms P from a leading factor that underflows first (large shapes):
      // log P = a log x - x - log Gamma(a + 1) + log sum_j x^j/((a + 1)...(a + j)).
      double term = 1.0, sum = 1.0;
      for (int j = 1; j <= 2000 && term > kTolerance * sum; ++j) {
        term *= x / (a + j);
        sum += term;
      }
      logS = a * t - x - logGamma(a + 1.0) + std::log(sum);
    }
    double F, slope = 0.0;
    if (logS > -std::numeric_limits<double>::infinity()) {
      F = sign * (logS - logT);
      // x density/S, density = x^(a-1) e^-x/Gamma(a)
      const double logSlope = a * t - x - logGamma(a) - logS;
      if (logSlope < 700.0) slope = moduleExp(logSlope);
    } else {
      F = lower ? -1.0 : 1.0;  // the tail underflowed: far beyond the root on its side
    }
    if (F == 0.0) {
      out = x;
      return 0;
    }
    if (F > 0.0) {
      hi = t;
      haveHi = true;
    } else {
      lo = t;
      haveLo = true;
    }
    double next = slope > 0.0 ? t - F / slope : std::numeric_limits<double>::quiet_NaN();
    bool newton = true;
    if (haveLo && haveHi) {
      if (!(next > lo && next < hi)) {
        next = 0.5 * (lo + hi);
        newton = false;
      }
    } else if (haveHi ? !(next < hi && next > hi - stride) : !(next > lo && next < lo + stride)) {
      next = haveHi ? hi - stride : lo + stride;
      stride *= 2.0;
      newton = false;
    }
    if (next > 709.0 || next < -745.0) return 1;
    const double step = std::fabs(next - t);
    t = next;
    if ((newton && step <= 1e-11) || (haveLo && haveHi && hi - lo <= 8.9e-16 * std::fmax(1.0, std::fabs(lo)))) {
      out = moduleExp(t);
      return 0;
    }
  }
  return 1;
}

}  // namespace zu
