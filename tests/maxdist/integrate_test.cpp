// trapezoidIntegrate, gammaMixtureIntegrate and gaussLaguerreRule on closed forms:
// Gaussian and gamma integrals, interval maps, gamma moments; node caps, the strict flag and
// every failure rule. All calls run in the module's trapping floating-point environment.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "dist/gamma.h"
#include "dist/integrate.h"
#include "dist/normal.h"
#include "support/trapping.h"
#include "zuvarta/common.h"

namespace {

constexpr double kPi = 3.141592653589793;

// Integrand with a counter and a few switchable behaviours.
struct Probe {
  int calls = 0;
  double scale = 1.0;      // f multiplied by this
  double mean = 0.0;       // Gaussian centre
  double sd = 1.0;         // Gaussian width
  int failAtCall = -1;     // return status 7 at this call
  int abortAtCall = -1;    // set the abort flag at this call (through the request pointer)
  zu::TrapezoidRequest* request = nullptr;
};

int gaussian(double x, void* user, double* out) {
  Probe& p = *static_cast<Probe*>(user);
  ++p.calls;
  if (p.calls == p.failAtCall) return 7;
  if (p.calls == p.abortAtCall && p.request != nullptr) p.request->abortFlag = 1;
  const double z = (x - p.mean) / p.sd;
  *out = p.scale * 0.3989422804014327 / p.sd * std::exp(-0.5 * z * z);
  return 0;
}

int gammaThreeDensity(double x, void*, double* out) {  // x^2 e^-x / 2
  *out = x > 0.0 ? 0.5 * x * x * std::exp(-x) : 0.0;
  return 0;
}

int cauchy(double x, void* user, double* out) {
  ++static_cast<Probe*>(user)->calls;
  *out = 1.0 / (kPi * (1.0 + x * x));
  return 0;
}

int zeroFunction(double, void*, double* out) {
  *out = 0.0;
  return 0;
}

int missingFunction(double, void*, double* out) {
  *out = zu::missingValue();
  return 0;
}

int tinyFunction(double x, void*, double* out) {
  *out = 1e-300 * std::exp(-0.5 * x * x);
  return 0;
}

// On the half-line above a = 1 with t = x - 1: e^-t + 1e-7 e^-t / t. Its weighted terms
// t f = t e^-t + 1e-7 e^-t tend to 1e-7 as t -> 0, above eps = 1e-8 times the estimate, so the
// walk to the left goes on until nodes collapse onto x = 1 while their neighbour is not
// negligible. (The integral itself diverges logarithmically; what the rule sees is cut off where
// 1 + t == 1, a change of order 1e-7 per halving, below the convergence bar.)
int singularAtOne(double x, void*, double* out) {
  const double t = x - 1.0;
  *out = std::exp(-t) * (1.0 + 1e-7 / t);
  return 0;
}

zu::TrapezoidRequest lineRequest(zu::IntegrandFunction f, void* user) {
  zu::TrapezoidRequest r{};
  r.tolerance = 1e-10;
  r.x0 = 1.0;
  r.step = 1.0;
  r.halvings = 12;
  r.map = zu::kMapLine;
  r.testMode = 0;
  r.user = user;
  r.integrand = f;
  r.toleranceKey = zu::kToleranceKeyThreeQuarters;
  return r;
}

// The same on the half-line above lower (or, with upper, on the interval), from x0 with the given
// step, halvings and tolerance.
zu::TrapezoidRequest mappedRequest(zu::IntegrandFunction f, void* user, double lower, double x0, double step,
                                   int halvings, double tolerance) {
  zu::TrapezoidRequest r = lineRequest(f, user);
  r.map = zu::kMapHalfLine;
  r.lower = lower;
  r.x0 = x0;
  r.step = step;
  r.halvings = halvings;
  r.tolerance = tolerance;
  return r;
}

// One run of the rule in the trapping environment: the platform exception raised (0: none), the
// status and the result (left at `start` by a failure).
struct Integral {
  std::uint32_t trap = 0;
  int status = -1;
  double value = 0.0;
};

Integral integrate(zu::TrapezoidRequest& r, double start = 0.0) {
  Integral out;
  out.value = start;
  out.trap = zutest::runTrapping([&] { out.status = zu::trapezoidIntegrate(&r, &out.value); });
  return out;
}

}  // namespace

TEST(TrapezoidIntegrate, StandardNormalDensityOnTheLine) {
  Probe probe;
  zu::TrapezoidRequest r = lineRequest(gaussian, &probe);
  const Integral i = integrate(r);
  ASSERT_EQ(i.trap, 0u);
  EXPECT_EQ(i.status, 0);
  EXPECT_NEAR(i.value, 1.0, 1e-10);
  EXPECT_NEAR(r.toleranceThird, 0.33333333333333e-10, 1e-24);
  EXPECT_GE(r.level, 1);  // the first-pass estimate alone is never accepted
  EXPECT_LT(r.relativeChange, std::pow(1e-10, 0.75));
  std::printf("normal density: %d integrand calls, level %d, error %.3g\n", probe.calls, r.level, i.value - 1.0);
}

TEST(TrapezoidIntegrate, NarrowShiftedGaussian) {
  // A width of 0.05 around 3 with the walk started at 1 and step 1: the first pass sees almost
  // nothing, the halvings must resolve the peak.
  Probe probe;
  probe.mean = 3.0;
  probe.sd = 0.05;
  zu::TrapezoidRequest r = lineRequest(gaussian, &probe);
  r.x0 = 3.0;
  r.step = 0.05;
  const Integral i = integrate(r);
  ASSERT_EQ(i.trap, 0u);
  EXPECT_EQ(i.status, 0);
  EXPECT_NEAR(i.value, 1.0, 1e-10);
}

TEST(TrapezoidIntegrate, GammaThreeDensityOnTheHalfLine) {
  zu::TrapezoidRequest r = mappedRequest(gammaThreeDensity, nullptr, 0.0, 1.0, 1.0, 10, 1e-8);
  const Integral i = integrate(r);
  ASSERT_EQ(i.trap, 0u);
  EXPECT_EQ(i.status, 0);
  EXPECT_NEAR(i.value, 1.0, 1e-8);
}

TEST(TrapezoidIntegrate, HalfLineStartAtOrBelowTheBoundUsesTheStep) {
  // x0 <= a: t0 = h. Integral of the normal density over (-1, inf) = Phi(1).
  Probe probe;
  zu::TrapezoidRequest r = mappedRequest(gaussian, &probe, -1.0, -3.0, 0.5, 12, 1e-10);
  const Integral i = integrate(r);
  ASSERT_EQ(i.trap, 0u);
  EXPECT_EQ(i.status, 0);
  EXPECT_NEAR(i.value, 0.8413447460685429, 1e-10);
}

TEST(TrapezoidIntegrate, IntervalMap) {
  // Normal density over (-1, 2): Phi(2) - Phi(-1); and 3 x^2 over (0, 1) = 1 with a start at the
  // upper bound (t0 = 1 then).
  Probe probe;
  zu::TrapezoidRequest r = mappedRequest(gaussian, &probe, -1.0, 0.0, 1.0, 12, 1e-10);
  r.map = zu::kMapInterval;
  r.upper = 2.0;
  const Integral i = integrate(r);
  ASSERT_EQ(i.trap, 0u);
  EXPECT_EQ(i.status, 0);
  EXPECT_NEAR(i.value, 0.9772498680518208 - 0.15865525393145705, 1e-10);
  EXPECT_DOUBLE_EQ(r.width, 3.0);

  zu::TrapezoidRequest s = r;
  s.lower = 0.0;
  s.upper = 1.0;
  s.x0 = 1.0;
  s.integrand = [](double x, void*, double* out) {
    *out = 3.0 * x * x;
    return 0;
  };
  const Integral j = integrate(s);
  ASSERT_EQ(j.trap, 0u);
  EXPECT_EQ(j.status, 0);
  EXPECT_NEAR(j.value, 1.0, 1e-10);
}

TEST(TrapezoidIntegrate, ToleranceLawKey) {
  // With the key the halving test uses eps^(3/4), otherwise eps^(1/2): the square-root law stops
  // earlier (or at the same level), never later.
  Probe a, b;
  zu::TrapezoidRequest r1 = lineRequest(gaussian, &a);
  zu::TrapezoidRequest r2 = lineRequest(gaussian, &b);
  r1.tolerance = r2.tolerance = 1e-6;
  r1.testMode = r2.testMode = 1;
  r1.step = r2.step = 2.0;
  r2.toleranceKey = 0;
  const Integral i1 = integrate(r1), i2 = integrate(r2);
  ASSERT_EQ(i1.trap, 0u);
  ASSERT_EQ(i2.trap, 0u);
  EXPECT_EQ(i1.status, 0);
  EXPECT_EQ(i2.status, 0);
  EXPECT_LE(r2.level, r1.level);
  EXPECT_LT(b.calls, a.calls + 1);
  EXPECT_NEAR(i1.value, 1.0, 1e-6);
}

TEST(TrapezoidIntegrate, RelativeTestModeResolvesTinyIntegrals) {
  // 1e-20 times the normal density: in test mode 0 the absolute floor eps accepts the first
  // halving whatever its accuracy; test mode 1 keeps halving to relative accuracy.
  Probe probe;
  probe.scale = 1e-20;
  zu::TrapezoidRequest r = lineRequest(gaussian, &probe);
  r.step = 2.5;
  r.testMode = 1;
  const Integral i = integrate(r);
  ASSERT_EQ(i.trap, 0u);
  EXPECT_EQ(i.status, 0);
  EXPECT_NEAR(i.value / 1e-20, 1.0, 1e-9);

  Probe coarse;
  coarse.scale = 1e-20;
  zu::TrapezoidRequest m = lineRequest(gaussian, &coarse);
  m.step = 2.5;
  const Integral j = integrate(m);
  ASSERT_EQ(j.trap, 0u);
  EXPECT_EQ(j.status, 0);
  EXPECT_EQ(m.level, 1);
}

TEST(TrapezoidIntegrate, FailureRules) {
  double result = 12345.0;
  int status = -1;
  // Integrand status: failure, result untouched.
  Probe failing;
  failing.failAtCall = 5;
  zu::TrapezoidRequest a = lineRequest(gaussian, &failing);
  ASSERT_EQ(zutest::runTrapping([&] { status = zu::trapezoidIntegrate(&a, &result); }), 0u);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(result, 12345.0);
  EXPECT_EQ(failing.calls, 5);  // stops at once
  // Abort flag raised by the integrand.
  Probe aborting;
  zu::TrapezoidRequest b = lineRequest(gaussian, &aborting);
  aborting.abortAtCall = 30;
  aborting.request = &b;
  ASSERT_EQ(zutest::runTrapping([&] { status = zu::trapezoidIntegrate(&b, &result); }), 0u);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(aborting.calls, 30);
  // A zero, missing or vanishing centre term.
  zu::TrapezoidRequest c = lineRequest(zeroFunction, nullptr);
  zu::TrapezoidRequest d = lineRequest(missingFunction, nullptr);
  zu::TrapezoidRequest e = lineRequest(tinyFunction, nullptr);
  int sc = -1, sd = -1, se = -1;
  ASSERT_EQ(zutest::runTrapping([&] {
              sc = zu::trapezoidIntegrate(&c, &result);
              sd = zu::trapezoidIntegrate(&d, &result);
              se = zu::trapezoidIntegrate(&e, &result);
            }),
            0u);
  EXPECT_EQ(sc, 1);
  EXPECT_EQ(sd, 1);
  EXPECT_EQ(se, 1);  // 1e-300 < 1/(1e-10 * DBL_MAX)
  EXPECT_EQ(result, 12345.0);
  // No halvings allowed: the first pass alone is never accepted. One halving of a coarse rule
  // that has not converged: failure.
  Probe p1, p2;
  zu::TrapezoidRequest f = lineRequest(gaussian, &p1);
  f.halvings = 0;
  zu::TrapezoidRequest g = lineRequest(gaussian, &p2);
  g.halvings = 1;
  g.step = 3.0;
  int sf = -1, sg = -1;
  ASSERT_EQ(zutest::runTrapping([&] {
              sf = zu::trapezoidIntegrate(&f, &result);
              sg = zu::trapezoidIntegrate(&g, &result);
            }),
            0u);
  EXPECT_EQ(sf, 1);
  EXPECT_EQ(sg, 1);
  // Bad arguments (NaN step or tolerance, unknown map) fail quietly, never trap.
  zu::TrapezoidRequest h = lineRequest(gaussian, &p1);
  h.step = std::numeric_limits<double>::quiet_NaN();
  zu::TrapezoidRequest i = lineRequest(gaussian, &p1);
  i.tolerance = zu::missingValue();
  zu::TrapezoidRequest j = lineRequest(gaussian, &p1);
  j.map = 4;
  int sh = -1, si = -1, sj = -1;
  ASSERT_EQ(zutest::runTrapping([&] {
              sh = zu::trapezoidIntegrate(&h, &result);
              si = zu::trapezoidIntegrate(&i, &result);
              sj = zu::trapezoidIntegrate(&j, &result);
            }),
            0u);
  EXPECT_EQ(sh, 1);
  EXPECT_EQ(si, 1);
  EXPECT_EQ(sj, 1);
}

TEST(TrapezoidIntegrate, NodeCap) {
  // The Cauchy density decays so slowly that the first pass walks all 10000 nodes each side;
  // the counters then grow 10000 -> 30000 -> 70000, and the third halving fails under the
  // default cap of 32767. A cap of 100000 lets it converge, to the mass of |x| <= 10000.5.
  Probe a, b;
  zu::TrapezoidRequest r = lineRequest(cauchy, &a);
  zu::TrapezoidRequest s = lineRequest(cauchy, &b);
  s.nodeCap = 100000;
  const Integral i1 = integrate(r), i2 = integrate(s);
  ASSERT_EQ(i1.trap, 0u);
  ASSERT_EQ(i2.trap, 0u);
  EXPECT_EQ(i1.status, 1);
  EXPECT_EQ(r.level, 3);
  EXPECT_EQ(r.leftNodes, 70000);
  EXPECT_EQ(r.rightNodes, 70000);
  EXPECT_EQ(i2.status, 0);
  EXPECT_NEAR(i2.value, 2.0 / kPi * std::atan(10000.0), 1e-8);
  // A cap below 32767 changes nothing (the limits grow to max(cap, 32767)).
  Probe c;
  zu::TrapezoidRequest t = lineRequest(cauchy, &c);
  t.nodeCap = 100;
  const Integral i3 = integrate(t);
  ASSERT_EQ(i3.trap, 0u);
  EXPECT_EQ(i3.status, 1);
  EXPECT_EQ(t.level, 3);
}

TEST(TrapezoidIntegrate, StrictFlagAtTheLowerBound) {
  // The weighted terms of e^-(x-1)/(x-1) on the half-line above 1 tend to 1 as x -> 1, so the
  // walk to the left reaches nodes with 1 + t == 1 while the previous term is not negligible:
  // strict, failure; not strict, those nodes contribute 0 and the walk ends.
  zu::TrapezoidRequest r = mappedRequest(singularAtOne, nullptr, 1.0, 2.0, 1.0, 10, 1e-8);
  r.strict = 1;
  zu::TrapezoidRequest s = r;
  s.strict = 0;
  const Integral i1 = integrate(r), i2 = integrate(s);
  ASSERT_EQ(i1.trap, 0u);
  ASSERT_EQ(i2.trap, 0u);
  EXPECT_EQ(i1.status, 1);
  EXPECT_EQ(i2.status, 0);
  EXPECT_TRUE(std::isfinite(i2.value));
  // A negligible neighbour: e^-(x-1) alone vanishes long before the bound, and strict passes.
  zu::TrapezoidRequest u = r;
  u.integrand = [](double x, void*, double* out) {
    *out = std::exp(-(x - 1.0));
    return 0;
  };
  const Integral i3 = integrate(u);
  ASSERT_EQ(i3.trap, 0u);
  EXPECT_EQ(i3.status, 0);
  EXPECT_NEAR(i3.value, 1.0, 1e-8);
}

TEST(TrapezoidIntegrate, ReEntrant) {
  // The integral over y of (integral over x of phi(x) phi(y)) = 1, the inner one from the
  // integrand.
  struct Outer {
    static int f(double y, void*, double* out) {
      Probe probe;
      zu::TrapezoidRequest inner = lineRequest(gaussian, &probe);
      double value = 0.0;
      if (zu::trapezoidIntegrate(&inner, &value) != 0) return 1;
      *out = value * 0.3989422804014327 * std::exp(-0.5 * y * y);
      return 0;
    }
  };
  zu::TrapezoidRequest r = lineRequest(Outer::f, nullptr);
  const Integral i = integrate(r);
  ASSERT_EQ(i.trap, 0u);
  EXPECT_EQ(i.status, 0);
  EXPECT_NEAR(i.value, 1.0, 1e-10);
}

// ------------------------------------------------------------------------------------------------
// Gauss-Laguerre rule and the Gamma(nu/2) mixture.

namespace {

double rational(const double* c, double e) {
  return (c[0] + e * (c[1] + e * (c[2] + e * (c[3] + e * c[4])))) /
         (1.0 + e * (c[5] + e * (c[6] + e * (c[7] + e * c[8]))));
}

struct MixtureProbe {
  int power = 0;          // f(x) = x^power (or sqrt(x) with power = -1)
  int failAt = -1;
  int calls = 0;
  zu::GammaMixtureRequest* request = nullptr;
  double logGamma = 0.0;  // log Gamma(nu/2)
  double alpha = 0.0;     // nu/2 - 1
};

int momentIntegrand(double x, void* user, double* out) {
  MixtureProbe& p = *static_cast<MixtureProbe*>(user);
  ++p.calls;
  if (p.calls == p.failAt) return 9;
  double f = p.power < 0 ? std::sqrt(x) : std::pow(x, p.power);
  if (p.request->mode == zu::kMixtureTrapezoid) {
    f *= x > 0.0 ? std::exp(p.alpha * std::log(x) - x - p.logGamma) : 0.0;
  }
  *out = f;
  return 0;
}

// E[X^power] (or E[sqrt X]) for X ~ Gamma(nu/2) through gammaMixtureIntegrate.
int moment(double nu, int power, bool forceTrapezoid, double& value, int& mode, int failAt = -1) {
  double workspace[zu::kMixtureWorkspaceSize];
  zu::GammaMixtureRequest g{};
  MixtureProbe probe;
  probe.power = power;
  probe.failAt = failAt;
  probe.request = &g;
  if (!std::isnan(nu)) {  // logGamma of a NaN would itself trap
    probe.alpha = 0.5 * nu - 1.0;
    probe.logGamma = zu::logGamma(0.5 * nu);
  }
  g.mode = forceTrapezoid ? zu::kMixtureForceTrapezoid : 0;
  g.workspace = workspace;
  g.user = &probe;
  g.integrand = momentIntegrand;
  g.tolerance = 1e-10;
  g.nu = nu;
  g.start = std::isgreater(nu, 1.0) ? nu : 1.0;
  g.halvings = 10;
  const int status = zu::gammaMixtureIntegrate(&g);
  value = g.result;
  mode = g.mode;
  return status;
}

// Closed forms: E[X^k] = a (a + 1) ... (a + k - 1), E[sqrt X] = Gamma(a + 1/2)/Gamma(a), a = nu/2
// (by its asymptotic series for large a, where a difference of lgamma values loses digits).
double exactMoment(double nu, int power) {
  const double a = 0.5 * nu;
  if (power < 0) {
    if (a < 50.0) return std::exp(std::lgamma(a + 0.5) - std::lgamma(a));
    const double u = 1.0 / a;
    return std::sqrt(a) * (1.0 + u * (-1.0 / 8 + u * (1.0 / 128 + u * (5.0 / 1024 - u * 21.0 / 32768))));
  }
  double product = 1.0;
  for (int j = 0; j < power; ++j) product *= a + j;
  return product;
}

}  // namespace

TEST(GaussLaguerreRule, ClosedFormsAndThePublishedFirstRows) {
  // One node: alpha + 1. Two nodes: the roots (alpha + 2) -+ sqrt(alpha + 2) of L_2^(alpha),
  // weights summing to 1.
  double x[15], w[15];
  ASSERT_EQ(zu::gaussLaguerreRule(3.0, 1, x, w), 0);
  EXPECT_NEAR(x[0], 4.0, 1e-14);
  EXPECT_NEAR(w[0], 1.0, 1e-15);
  ASSERT_EQ(zu::gaussLaguerreRule(3.0, 2, x, w), 0);
  EXPECT_NEAR(x[0], 5.0 - std::sqrt(5.0), 1e-13);
  EXPECT_NEAR(x[1], 5.0 + std::sqrt(5.0), 1e-13);
  EXPECT_NEAR(w[0] + w[1], 1.0, 1e-15);
  // The largest node over alpha against the rational functions of the first rows of the published coefficient table
  // (the tables' own fit; the exact nodes replace them, see the header).
  const double c15[9] = {19.262067936893239, 5.1604709105136122, 0.45790645257189072, 0.01493700000928277,
                         0.00013044771331755455, 1.0111148234467591, 0.16821360001940427,
                         0.0086096840074946918, 0.00010953351246406733};
  const double c10[9] = {2.8836204657812323, 3.5884609344444036, 1.5120001107740038, 0.24193219012390604,
                         0.010913671404676967, 1.6368250946406802, 0.87716402939272908, 0.1751574323620228,
                         0.009791764044658988};
  const double c7[9] = {1.000000000035721, 2.2618736257693928, 8.5587560500332582, 10.415620061013648,
                        11.395770096656262, -1.4885660796046452, 4.452932323015852, -4.2667322287304925,
                        2.1574343405513798};
  double worst = 0.0;
  for (double a : {0.5, 1.0, 2.5, 4.0, 4.99}) {
    ASSERT_EQ(zu::gaussLaguerreRule(a, 15, x, w), 0);
    worst = std::fmax(worst, std::fabs(x[14] / a / rational(c15, (a - 0.5) * 2.0 / 4.5 - 1.0) - 1.0));
  }
  for (double a : {5.0, 10.0, 19.99}) {
    ASSERT_EQ(zu::gaussLaguerreRule(a, 10, x, w), 0);
    worst = std::fmax(worst, std::fabs(x[9] / a / rational(c10, (a - 5.0) * 2.0 / 35.0 - 1.0) - 1.0));
  }
  for (double a : {20.0, 49.0, 100.0, 1e4, 5e5}) {
    ASSERT_EQ(zu::gaussLaguerreRule(a, 7, x, w), 0);
    worst = std::fmax(worst, std::fabs(x[6] / a / rational(c7, std::sqrt(1.0 / a)) - 1.0));
  }
  std::printf("largest Gauss-Laguerre node against the first-row fits: max relative difference %.3g\n", worst);
  EXPECT_LT(worst, 1e-8);
  // Bad arguments.
  EXPECT_EQ(zu::gaussLaguerreRule(0.0, 7, x, w), 1);
  EXPECT_EQ(zu::gaussLaguerreRule(3.0, 16, x, w), 1);
  EXPECT_EQ(zu::gaussLaguerreRule(3.0, 0, x, w), 1);
}

TEST(GammaMixtureIntegrate, UnitFunctionOnBothPaths) {
  double v5 = 0, v200 = 0;
  int m5 = 0, m200 = 0, s5 = -1, s200 = -1;
  ASSERT_EQ(zutest::runTrapping([&] {
              s5 = moment(5.0, 0, false, v5, m5);
              s200 = moment(200.0, 0, false, v200, m200);
            }),
            0u);
  EXPECT_EQ(s5, 0);
  EXPECT_EQ(m5, zu::kMixtureTrapezoid);
  EXPECT_NEAR(v5, 1.0, 1e-9);
  EXPECT_EQ(s200, 0);
  EXPECT_EQ(m200, zu::kMixtureLaguerre);
  EXPECT_NEAR(v200, 1.0, 1e-14);
}

TEST(GammaMixtureIntegrate, GammaMoments) {
  // Gauss-Laguerre with n nodes is exact for polynomials of degree 2n - 1 (7 nodes: degree 13);
  // the trapezoid path (forced, or nu < 7) to its tolerance.
  double worstLaguerre = 0.0, worstTrapezoid = 0.0, worstSqrt = 0.0;
  for (double nu : {1.0, 2.0, 3.0, 6.5, 7.0, 12.0, 30.0, 50.0, 102.0, 1e3, 1e5}) {
    for (int power : {-1, 1, 2, 3, 5}) {
      double value = 0.0;
      int mode = 0, status = -1;
      ASSERT_EQ(zutest::runTrapping([&] { status = moment(nu, power, false, value, mode); }), 0u);
      ASSERT_EQ(status, 0) << nu << " " << power;
      const double rel = std::fabs(value / exactMoment(nu, power) - 1.0);
      std::printf("  nu %-8g power %2d mode %d relative error %.3g\n", nu, power, mode, rel);
      if (power < 0 && mode == zu::kMixtureLaguerre) {
        // The module uses this path only for nu >= 102 (trapezoid forced below); the square root
        // is not a polynomial, and with the weight near 0 (small nu) the rule loses digits.
        if (nu >= 102.0) worstSqrt = std::fmax(worstSqrt, rel);
      } else if (mode == zu::kMixtureLaguerre) {
        worstLaguerre = std::fmax(worstLaguerre, rel);
      } else {
        worstTrapezoid = std::fmax(worstTrapezoid, rel);
      }
      if (nu <= 102.0) {
        int forced = 0;
        ASSERT_EQ(zutest::runTrapping([&] { status = moment(nu, power, true, value, forced); }), 0u);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(forced, zu::kMixtureTrapezoid);
        worstTrapezoid = std::fmax(worstTrapezoid, std::fabs(value / exactMoment(nu, power) - 1.0));
      }
    }
  }
  std::printf("gamma moments: Laguerre polynomial %.3g, Laguerre sqrt %.3g, trapezoid %.3g (relative)\n",
              worstLaguerre, worstSqrt, worstTrapezoid);
  EXPECT_LT(worstLaguerre, 1e-12);
  EXPECT_LT(worstSqrt, 1e-10);
  EXPECT_LT(worstTrapezoid, 1e-11);
}

TEST(GammaMixtureIntegrate, FailureRules) {
  double value = 0.0;
  int mode = 0, s1 = -1, s2 = -1, s3 = -1, s4 = -1;
  ASSERT_EQ(zutest::runTrapping([&] {
              s1 = moment(0.5, 0, false, value, mode);
            }),
            0u);
  EXPECT_EQ(s1, 1);  // nu < 1
  double v2 = 0.0, v3 = 0.0, v4 = 0.0;
  ASSERT_EQ(zutest::runTrapping([&] {
              s2 = moment(200.0, 0, false, v2, mode, 3);  // Laguerre path: the status comes back
              s3 = moment(5.0, 0, false, v3, mode, 3);    // trapezoid path: 1 and the missing value
              s4 = moment(zu::missingValue(), 0, false, v4, mode);
            }),
            0u);
  EXPECT_EQ(s2, 9);
  EXPECT_EQ(s3, 1);
  EXPECT_TRUE(zu::isMissing(v3));
  EXPECT_EQ(s4, 1);
}
