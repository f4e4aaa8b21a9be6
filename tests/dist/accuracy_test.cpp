// Accuracy of the elementary, normal, gamma, beta, F and t functions against the committed mpmath
// tables. Each function has a declared tolerance (relative unless marked absolute, possibly
// depending on the arguments where the method's error grows, e.g. the unsplit exp(-x^2)); the
// test prints the worst error and its row and asserts that no row exceeds its tolerance.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "dist/beta.h"
#include "dist/elementary.h"
#include "dist/f_t.h"
#include "dist/faddeeva.h"
#include "dist/gamma.h"
#include "dist/normal.h"
#include "reference_table.h"
#include "support/trapping.h"
#include "zuvarta/common.h"

namespace {

using disttest::Row;

constexpr double kEps = 2.220446049250313e-16;
// No row of the beta, F and t, and Faddeeva tables may be allowed more than this error.
constexpr double kToleranceCap = 1e-5;

struct FunctionCheck {
  std::function<double(const Row&)> compute;                // runs inside the trapping scope
  std::function<double(const Row&)> tolerance;              // allowed error for the row
  bool absolute = false;
};

// cap: the largest tolerance any row may be given; a tolerance formula that overflows or
// degenerates beyond it would pass anything, so such a row fails.
void checkFamily(const std::string& family, const std::map<std::string, FunctionCheck>& checks,
                 double cap = INFINITY) {
  const auto rows = disttest::readTable(family);
  ASSERT_FALSE(rows.empty()) << "reference table dist_" << family << ".csv not found";
  std::vector<double> got(rows.size(), 0.0);
  const std::uint32_t code = zutest::runTrapping([&] {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto it = checks.find(rows[i].function);
      if (it != checks.end()) got[i] = it->second.compute(rows[i]);
    }
  });
  if (code != 0) {
    // Name the rows that raise.
    for (const auto& row : rows) {
      const auto it = checks.find(row.function);
      if (it == checks.end()) continue;
      volatile double sink = 0;
      const std::uint32_t c = zutest::runTrapping([&] { sink = it->second.compute(row); });
      EXPECT_EQ(c, 0u) << "exception " << std::hex << c << std::dec << " in " << row.function << " line " << row.line;
    }
  }
  ASSERT_EQ(code, 0u) << "floating-point exception in family " << family;
  std::map<std::string, disttest::Worst> worst;
  int failures = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto it = checks.find(rows[i].function);
    ASSERT_NE(it, checks.end()) << "no check declared for " << rows[i].function;
    const double err = disttest::errorOf(got[i], rows[i].expected, it->second.absolute);
    const double tol = it->second.tolerance(rows[i]);
    EXPECT_TRUE(tol > 0.0 && tol <= cap)
        << rows[i].function << " line " << rows[i].line << ": tolerance " << tol << " out of range";
    const double ratio = err / tol;
    auto& w = worst[rows[i].function];
    ++w.count;
    if (w.row == nullptr || ratio > w.ratio) {
      w.ratio = ratio;
      w.error = err;
      w.row = &rows[i];
      w.got = got[i];
    }
    if (!(ratio <= 1.0) && ++failures <= 20)
      ADD_FAILURE() << rows[i].function << " line " << rows[i].line << " x=" << rows[i].x << " y=" << rows[i].y
                    << " z=" << rows[i].z << ": got " << got[i] << " expected " << rows[i].expected << " error "
                    << err << " > tolerance " << tol;
  }
  for (const auto& [name, w] : worst) disttest::report(name, w, checks.at(name).absolute);
  // A declared function without rows would pass without being measured.
  for (const auto& [name, check] : checks) {
    EXPECT_EQ(worst.count(name), 1u) << "dist_" << family << ".csv has no rows of " << name;
  }
  EXPECT_EQ(failures, 0);
}

auto constant(double t) {
  return [t](const Row&) { return t; };
}

// exp(-x^2) is one moduleExp call: its relative error grows as x^2 eps.
auto squareGrowth(double base) {
  return [base](const Row& r) { return base * (1.0 + r.x * r.x); };
}

}  // namespace

TEST(DistAccuracy, Elementary) {
  checkFamily("elementary",
              {{"moduleExp", {[](const Row& r) { return zu::moduleExp(r.x); },
                              [](const Row& r) { return 2 * kEps + 1.4e-16 * std::fabs(r.x); }}},
               {"modulePow", {[](const Row& r) { return zu::modulePow(r.x, r.y); },
                              [](const Row& r) {
                                // repeated squaring: about log2|n| roundings per multiplication
                                // chain; the log route for huge y: t = y log x carries |t| eps.
                                if (std::fabs(r.y) > 2147483647.0)
                                  return 4 * kEps * (1.0 + std::fabs(r.y * std::log(r.x)));
                                return 16 * kEps;
                              }}}});
}

TEST(DistAccuracy, Normal) {
  auto logTail = [](const Row& r, int which) {
    double lo = 0, up = 0, de = 0;
    zu::normalLogTails(r.x, lo, up, de);
    return which == 0 ? lo : (which == 1 ? up : de);
  };
  checkFamily(
      "normal",
      {{"erf", {[](const Row& r) { return zu::erf(r.x); }, constant(2 * kEps)}},
       {"erfc", {[](const Row& r) { return zu::erfc(r.x); }, squareGrowth(2 * kEps)}},
       {"normalCdf", {[](const Row& r) { return zu::normalCdf(r.x); }, squareGrowth(1.5 * kEps)}},
       {"normalCdfDifference",
        {[](const Row& r) { return zu::normalCdfDifference(r.x, r.y, r.x - r.y); },
         [](const Row& r) { return 8 * kEps * (1.0 + r.x * r.x + r.y * r.y); }}},
       {"millsRatio",
        {[](const Row& r) {
           double out = 0;
           return zu::millsRatio(r.x, out) == 0 ? out : std::nan("");
         },
         squareGrowth(2 * kEps)}},
       {"logLower", {[&](const Row& r) { return logTail(r, 0); }, squareGrowth(2 * kEps)}},
       {"logUpper", {[&](const Row& r) { return logTail(r, 1); }, squareGrowth(2 * kEps)}},
       {"logDensity", {[&](const Row& r) { return logTail(r, 2); }, constant(2 * kEps)}},
       {"normalQuantile", {[](const Row& r) { return zu::normalQuantile(r.x); },
                           [](const Row& r) { return 4 * kEps + 3e-16 / std::fabs(r.expected); }}}});
}

TEST(DistAccuracy, Gamma) {
  auto gammaSide = [](const Row& r, bool upper) {
    double P = 0, Q = 0, density = 0;
    if (zu::incompleteGamma(r.x, r.y, P, Q, density) != 0) return std::nan("");
    return upper ? Q : P;
  };
  // The incomplete gamma carries the error of its leading factor exp(t), t of size up to
  // |x - a log x|: about |t| eps relative; the side formed as 1 - other loses only absolutely.
  // For a < 1 the result is stepped back from a + 1 by adding or subtracting
  // D = x^a e^-x / Gamma(a + 1), which cancels by the factor D/result.
  auto gammaTolerance = [](const Row& r) {
    const double t = std::fabs((r.y - 1.0) * std::log(r.x) - r.x) + std::fabs(std::lgamma(r.y));
    double cancel = 0.0;
    if (r.y < 1.0) cancel = std::exp(r.y * std::log(r.x) - r.x - std::lgamma(r.y + 1.0)) / std::fabs(r.expected);
    return 1e-14 + 4 * kEps * (t + cancel);
  };
  checkFamily(
      "gamma",
      // Beyond their switch points (0.03125 and 0.01) log(1 + x) and moduleExp(x) - 1 carry an
      // absolute error of about eps, i.e. eps/|result| relative.
      {{"log1p", {[](const Row& r) { return zu::log1p(r.x); },
                  [](const Row& r) { return 2 * kEps + kEps / std::fabs(r.expected); }}},
       {"expm1", {[](const Row& r) { return zu::expm1(r.x); },
                  [](const Row& r) { return 2 * kEps + 1.4e-16 * std::fabs(r.x) + 2 * kEps / std::fabs(r.expected); }}},
       {"logGamma",
        {[](const Row& r) { return zu::logGamma(r.x); },
         [](const Row& r) { return 3 * kEps + 2 * kEps / std::fabs(r.expected); }}},
       {"logBeta",
        {[](const Row& r) { return zu::logBeta(r.x, r.y); },
         [](const Row& r) { return 8 * kEps + 4 * kEps / std::fabs(r.expected); }}},
       {"gammaP", {[&](const Row& r) { return gammaSide(r, false); }, gammaTolerance}},
       {"gammaQ", {[&](const Row& r) { return gammaSide(r, true); }, gammaTolerance}},
       {"chiSquareUpperTail",
        {[](const Row& r) { return zu::chiSquareUpperTail(r.x, static_cast<std::int32_t>(r.y)); },
         [&](const Row& r) {
           Row half = r;
           half.x = r.x / 2;
           half.y = r.y / 2;
           return half.x > 0 ? gammaTolerance(half) : kEps;
         }}},
       {"chiSquareQuantile",
        {[](const Row& r) {
           double out = 0;
           return zu::chiSquareQuantile(r.x, r.y, out) == 0 ? out : std::nan("");
         },
         constant(1e-12)}}});
}

namespace {

// log B(a, b) from the platform's lgamma, for the condition numbers below (independent of the
// library under test).
double stdLogBeta(double a, double b) { return std::lgamma(a) + std::lgamma(b) - std::lgamma(a + b); }

// Size of the log density l = (a-1) log x + (b-1) log(1-x) - log B(a, b) summed term by term:
// its rounding enters every incomplete beta value through exp(l). log B(a, b) itself is good to
// about 8 eps relative (DistAccuracy.Gamma), which dominates when the terms cancel.
double logDensityScale(double x, double xc, double a, double b) {
  return std::fabs((a - 1.0) * std::log(x)) + std::fabs((b - 1.0) * std::log(xc)) + std::fabs(stdLogBeta(a, b));
}

// The continued fraction and the step back for shapes below 1 give about 1e-14 relative; the
// exponentiated log density adds 8 eps per unit of its terms.
double betaTolerance(double x, double xc, double a, double b) {
  return 1e-14 + 8 * kEps * logDensityScale(x, xc, a, b);
}

// The published orientation rule of the incomplete beta: the continued fraction is evaluated for
// 1 - I_x(a, b) (as I_{1-x}(b, a)) when x(a + b) > a + 2 sqrt(ab/(a + b + 1)) or
// 6x + x(a + b) > 3 + a. The side evaluated carries the fraction's relative error t; the other,
// formed as 1 minus it, carries t times the evaluated side absolutely (plus rounding).
bool complementSide(double x, double a, double b) {
  return x * (a + b) > a + 2.0 * std::sqrt(a * b / (a + b + 1.0)) || 6.0 * x + x * (a + b) > 3.0 + a;
}
double sideTolerance(double t, bool evaluatedOtherSide, double value) {
  return evaluatedOtherSide ? (t * (1.0 - value) + 2 * kEps) / value : t;
}

// Relative tolerance of Q = Pr(F > f) = I_x(d2/2, d1/2), a = d2/2, b = d1/2: that of the incomplete
// beta on the side the fraction evaluates, plus the rounding (about 2 eps relative) of the smaller
// of x = d2/(f d1 + d2) and 1 - x = f d1/(f d1 + d2), the one the function forms and passes on;
// s relative in s moves Q by s x^(a-1) (1-x)^(b-1)/(B(a, b) Q) relative.
double fTailTolerance(double f, double d1, double d2, double Q) {
  const double a = d2 / 2, b = d1 / 2;
  const double x = d2 / (f * d1 + d2), xc = f * d1 / (f * d1 + d2);
  const double cond = std::exp(std::log(std::fmin(x, xc)) + (a - 1.0) * std::log(x) + (b - 1.0) * std::log(xc) -
                               stdLogBeta(a, b)) / Q;
  return sideTolerance(betaTolerance(x, xc, a, b), complementSide(x, a, b), Q) + 4 * kEps * cond;
}

// Relative tolerance of an F quantile f (d1, d2) whose smaller tail is `tail`: the iteration
// leaves about 1e-13 of that tail plus the incomplete beta's own error, moved to f by the
// condition f pdf(f)/tail = x^a (1-x)^b/(B(a, b) tail), x = d2/(f d1 + d2), a = d2/2, b = d1/2.
// Logarithms throughout (1 - x underflows for f near 1e-300).
double fQuantileTolerance(double f, double d1, double d2, double tail) {
  const double a = d2 / 2, b = d1 / 2;
  const double logX = std::log(d2) - std::log(f * d1 + d2), logXc = std::log(f) + std::log(d1) - std::log(f * d1 + d2);
  const double pErr = 1e-13 + 1e-14 +
                      4 * kEps * (std::fabs((a - 1.0) * logX) + std::fabs((b - 1.0) * logXc) + std::fabs(stdLogBeta(a, b)));
  return 1e-14 + pErr * std::exp(std::log(tail) - (a * logX + b * logXc - stdLogBeta(a, b)));
}

}  // namespace

TEST(DistAccuracy, Beta) {
  checkFamily(
      "beta",
      {{"incompleteBeta",
        {[](const Row& r) {
           double I = 0, density = 0;
           return zu::incompleteBeta(r.x, r.y, r.z, I, density) == 0 ? I : std::nan("");
         },
         [](const Row& r) {
           const double t = betaTolerance(r.x, 1.0 - r.x, r.y, r.z);
           return sideTolerance(t, complementSide(r.x, r.y, r.z), r.expected);
         }}},
       {"betaQuantile",
        {[](const Row& r) {
           double out = 0;
           return zu::betaQuantile(r.x, r.y, r.z, out) == 0 ? out : std::nan("");
         },
         [](const Row& r) {
           // The iteration stops at |I - p| < 1e-7 p after which one more Newton (Halley) step
           // leaves about (1e-7)^2 relative in the probability; an error d in I moves x by
           // d/(x density/I) relative. The smaller tail is the one solved for.
           const double x = r.expected, a = r.y, b = r.z;
           const double lower = r.x <= 0.5;
           const double p = lower ? r.x : 1.0 - r.x;
           const double logDensity = (a - 1.0) * std::log(x) + (b - 1.0) * std::log1p(-x) - stdLogBeta(a, b);
           const double cond = std::exp(logDensity) * (lower ? x : 1.0 - x) / p;
           const double pErr = 1e-13 + betaTolerance(x, 1.0 - x, a, b);
           return 1e-14 + pErr / cond * (lower ? 1.0 : (1.0 - x) / x);
         }}}},
              kToleranceCap);
}

TEST(DistAccuracy, FAndT) {
  // A degrees of freedom above 2147483647 is taken as infinite: the limit differs by O(1/df).
  auto limitTerm = [](double df) { return std::isnan(df) || df <= 2147483647.0 ? 0.0 : 10.0 / df; };
  checkFamily(
      "f_t",
      {{"fUpperTail",
        {[](const Row& r) { return zu::fUpperTail(r.x, r.y, r.z); },
         [](const Row& r) {
           if (r.x == 0.0) return kEps;
           return fTailTolerance(r.x, r.y, r.z, r.expected);
         }}},
       {"fCumulative",
        {[](const Row& r) { return zu::fCumulative(r.x, r.y, r.z); },
         [&](const Row& r) {
           // Absolute: the value is formed as 1 - Q (its relative accuracy fades for small values).
           const double Q = 1.0 - r.expected;
           if (r.x == 0.0 || Q == 0.0) return 2 * kEps;
           if (std::isnan(r.z)) {  // chi-square with a degrees of freedom at a x: a gamma tail
             const double x = r.y * r.x / 2, a = r.y / 2;
             const double t = std::fabs((a - 1.0) * std::log(x) - x) + std::fabs(std::lgamma(a));
             return 2 * kEps + Q * (1e-14 + 4 * kEps * t);
           }
           return 2 * kEps + Q * fTailTolerance(r.x, r.y, r.z, Q) + limitTerm(r.z);
         },
         true}},
       {"tCumulative",
        {[](const Row& r) { return zu::tCumulative(r.x, r.y); },
         [&](const Row& r) {
           // Absolute: the lower tail is formed as 1/2 - V/2 (its relative accuracy fades there).
           const double Q = 2.0 * std::fmin(r.expected, 1.0 - r.expected);
           if (r.x == 0.0 || Q == 0.0 || std::isnan(r.y)) return 4 * kEps + Q * 1e-14 * (1.0 + r.x * r.x);
           return 4 * kEps + Q * fTailTolerance(r.x * r.x, 1.0, r.y, Q) + limitTerm(r.y);
         },
         true}},
       {"tTwoSidedProbability",
        {[](const Row& r) {
           double out = 0;
           return zu::tTwoSidedProbability(r.x, r.y, out) == 0 ? out : std::nan("");
         },
         [](const Row& r) {
           if (r.x == 0.0) return kEps;
           // out = 1 - I_x(nu/2, 1/2), x = nu/(nu + c^2): direct when the fraction runs on the
           // complement side, else log1p(-exp(log I)).
           // Logarithms: c^2 underflows for c near 1e-300.
           const double c2 = r.x * r.x;
           const double x = r.y / (r.y + c2);
           const double logW = 2.0 * std::log(r.x) - std::log(r.y + c2), logX = std::log(x);
           const double t = 1e-14 + 8 * kEps * (std::fabs(0.5 * logW) + std::fabs((r.y / 2 - 1.0) * logX) +
                                                std::fabs(stdLogBeta(0.5, r.y / 2)));
           return sideTolerance(t, !complementSide(x, r.y / 2, 0.5), r.expected);
         }}},
       {"tTwoSidedQuantile",
        {[](const Row& r) {
           double out = 0;
           return zu::tTwoSidedQuantile(r.x, r.y, out) == 0 ? out : std::nan("");
         },
         [](const Row& r) {
           // Newton stop |I - p| < 1e-7 (1 - p), then one step: the probability is right to about
           // 1e-13 of the smaller tail; c moves by that over the condition c pdf(c)/tail.
           // Logarithms throughout: w = c^2/(nu + c^2) underflows for c near 1e-300.
           const double c = r.expected, nu = r.y;
           const double logW = 2.0 * std::log(c) - std::log(nu + c * c), logWc = std::log(nu) - std::log(nu + c * c);
           const double tail = std::fmin(r.x, 1.0 - r.x);
           const double logCDensity = std::log(2.0) + 0.5 * logW + nu / 2 * logWc - stdLogBeta(0.5, nu / 2);
           const double pErr = 1e-13 + 1e-14 + 4 * kEps * (std::fabs(0.5 * logW) + std::fabs(nu / 2 * logWc) +
                                                             std::fabs(stdLogBeta(0.5, nu / 2)));
           return 1e-14 + pErr * std::exp(std::log(tail) - logCDensity);
         }}},
       {"fQuantileUpper",
        {[](const Row& r) { return zu::fQuantileUpper(r.x, r.y, r.z); },
         [](const Row& r) {
           // As for the t quantile: the smaller tail solved to about 1e-13, moved to f by the
           // condition f pdf(f)/tail.
           return fQuantileTolerance(r.expected, r.y, r.z, std::fmin(r.x, 1.0 - r.x));
         }}},
       {"fQuantile",
        {[](const Row& r) {
           double out = 0;
           return zu::fQuantile(r.x, r.y, r.z, out) == 0 ? out : std::nan("");
         },
         [](const Row& r) {
           return fQuantileTolerance(r.expected, r.y, r.z, std::fmin(r.x, 1.0 - r.x));
         }}}},
              kToleranceCap);
}

TEST(DistAccuracy, Faddeeva) {
  // w = (re + i im) e^exponent, assembled in long double (exponent range beyond 1e4000).
  auto part = [](const Row& r, int which) {
    zu::FaddeevaRecord z;
    z.x = r.x;
    z.y = r.y;
    if (zu::faddeeva(z) != 0) return std::nan("");
    if (which == 2) return std::log(std::hypot(z.re, z.im)) + z.exponent;
    if (which == 3) return std::atan2(z.im, z.re);
    const long double scale = std::exp(static_cast<long double>(z.exponent));
    return static_cast<double>((which == 0 ? z.re : z.im) * scale);
  };
  // Each part is measured against |w| (the third column): Poppe & Wijers designed the algorithm
  // for 14 significant digits of w as a whole, and a part near one of its zeros keeps only that
  // absolute accuracy: |got - expected| <= tol |w| (reported as absolute errors).
  auto scaled = [](double tol) {
    return [tol](const Row& r) { return tol * r.z; };
  };
  checkFamily("faddeeva",
              {{"faddeevaRe", {[&](const Row& r) { return part(r, 0); }, scaled(1e-14), true}},
               {"faddeevaIm", {[&](const Row& r) { return part(r, 1); }, scaled(1e-14), true}},
               // log|w| and arg w of values beyond the double range: absolute 1e-13 on the log is
               // 1e-13 relative on |w|, so the integer exponent must be exactly right.
               {"faddeevaLogAbs", {[&](const Row& r) { return part(r, 2); }, constant(1e-13), true}},
               {"faddeevaArg", {[&](const Row& r) { return part(r, 3); }, constant(1e-13), true}}},
              kToleranceCap);
}
