// Precise rules of the range and mean-deviation families (see the header).
#include "dist/precise_probability.h"

#include <cmath>

#include "dist/elementary.h"
#include "dist/gamma.h"
#include "dist/integrate.h"
#include "dist/normal.h"
#include "zuvarta/numeric.h"

namespace zu {
namespace {

thread_local bool preciseActive = false;

constexpr double kInvSqrt2Pi = 0.3989422804014327;
constexpr double kPreciseEps = 1e-16;

struct MixtureIntegral {
  double halfNu;          // h = nu/2
  double logConstant;     // (h - 1) log h - h - log Gamma(h)
  double scaledC;         // c / sqrt(nu/2)
  PreciseConditional conditional;
  void* user;
};

// g(x) P_inf(c sqrt(x/(nu/2))) at x > 0 (the trapezoid in log x supplies the factor x).
int mixtureIntegrand(double x, void* user, double* out) {
  const MixtureIntegral& m = *static_cast<const MixtureIntegral*>(user);
  if (!(x > 0.0)) {
    *out = 0.0;
    return 0;
  }
  // log g(x) with y = x/h: h (log y - y + 1) - log y + (h - 1) log h - h - log Gamma(h); the
  // first part as -h (d - log1p(d)), d = y - 1, so that no large terms cancel.
  const double y = x / m.halfNu;
  const double d = y - 1.0;
  const double logY = std::fabs(d) < 0.5 ? std::log1p(d) : std::log(x) - std::log(m.halfNu);
  const double exponent = -m.halfNu * (std::fabs(d) < 0.5 ? d - logY : y - 1.0 - logY) - logY + m.logConstant;
  if (exponent > 709.0) return 1;
  const double density = moduleExp(exponent);
  if (density == 0.0) {
    *out = 0.0;
    return 0;
  }
  double p = 0.0;
  if (m.conditional(m.scaledC * std::sqrt(x), m.user, &p) != 0 || std::isnan(p)) return 1;
  *out = density * p;
  return 0;
}

struct RangeIntegral {
  double k;
  double c;
};

// phi(x) k D^(k-1), D = Phi(x + c) - Phi(x), without a floor.
int rangeIntegrand(double x, void* user, double* out) {
  const RangeIntegral& g = *static_cast<const RangeIntegral*>(user);
  const double d = normalCdfDifference(x + g.c, x, g.c);
  const double density = kInvSqrt2Pi * moduleExp(-(0.5 * (x * x)));
  if (!(d > 0.0)) {
    *out = 0.0;
    return 0;
  }
  const double power = g.k == std::trunc(g.k) && g.k < 1e9 ? powInt(d, static_cast<long long>(g.k) - 1)
                                                           : std::pow(d, g.k - 1.0);
  *out = density * g.k * power;
  return 0;
}

}  // namespace

bool preciseEvaluationActive() noexcept { return preciseActive; }

PreciseEvaluationScope::PreciseEvaluationScope() noexcept : previous_(preciseActive) { preciseActive = true; }

PreciseEvaluationScope::~PreciseEvaluationScope() { preciseActive = previous_; }

int preciseGammaMixture(double nu, double c, PreciseConditional conditional, void* user, double* p) {
  return preciseGammaMixtureFrom(nu, c, 0.5 * nu, conditional, user, p);
}

int preciseGammaMixtureFrom(double nu, double c, double x0, PreciseConditional conditional, void* user, double* p) {
  if (std::isnan(nu) || !(nu > 0.0) || std::isnan(c) || conditional == nullptr) return 1;
  if (std::isnan(x0) || !(x0 > 0.0) || std::isinf(x0)) return 1;
  const double halfNu = 0.5 * nu;
  // (h - 1) log h - h - log Gamma(h): by Stirling's series for h >= 10, where the direct form
  // would cancel terms of size h log h (an error of 1e-10 relative at nu = 1e6).
  double logConstant;
  if (halfNu >= 10.0) {
    const double r = 1.0 / halfNu, r2 = r * r;
    logConstant = -0.5 * std::log(halfNu) - 0.9189385332046728 -
                  r * (1.0 / 12 - r2 * (1.0 / 360 - r2 * (1.0 / 1260 - r2 * (1.0 / 1680 - r2 / 1188))));
  } else {
    logConstant = (halfNu - 1.0) * std::log(halfNu) - halfNu - logGamma(halfNu);
  }
  MixtureIntegral m{halfNu, logConstant, c / std::sqrt(halfNu), conditional, user};
  // In u = log x the Gamma(nu/2) density is exp(nu/2 u - e^u) up to a constant: mode at
  // u = log(nu/2), width 1/sqrt(nu/2). The first step is a quarter of that width (at most 1).
  TrapezoidRequest t{};
  t.tolerance = kPreciseEps;
  t.lower = 0.0;
  t.x0 = x0;
  t.step = std::fmin(1.0, 0.25 / std::sqrt(halfNu));
  t.halvings = 20;
  t.map = kMapHalfLine;
  t.testMode = 0;
  t.strict = 1;
  t.user = &m;
  t.integrand = mixtureIntegrand;
  t.nodeCap = 1 << 20;
  t.toleranceKey = kToleranceKeyThreeQuarters;
  double value = 0.0;
  if (trapezoidIntegrate(&t, &value) != 0) return 1;
  *p = value;
  return 0;
}

int preciseRangeInfinite(double k, double c, double* p) {
  if (std::isnan(k) || !(k >= 1.0) || std::isnan(c) || !(c >= 0.0)) return 1;
  if (k == 1.0) {
    *p = 1.0;
    return 0;
  }
  if (c == 0.0) {
    *p = 0.0;
    return 0;
  }
  // P <= k (c phi(0))^(k-1): far below any probability of interest, and an integrand that
  // underflows everywhere would make the rule report a vanishing integral as a failure.
  if (std::log(k) + (k - 1.0) * (std::log(c) - 0.9189385332046728) < -690.0) {
    *p = 0.0;
    return 0;
  }
  RangeIntegral g{k, c};
  TrapezoidRequest t{};
  t.tolerance = kPreciseEps;
  // Centred near the integrand's bulk (the smallest of k normals lies a little below 0; for a
  // small c half the width below it). Never far out: phi must not underflow at the centre.
  t.x0 = -0.5 * std::fmin(c, 3.0);
  t.step = 0.5;
  t.halvings = 20;
  t.map = kMapLine;
  t.testMode = 0;
  t.strict = 1;
  t.user = &g;
  t.integrand = rangeIntegrand;
  t.nodeCap = 1 << 20;
  t.toleranceKey = kToleranceKeyThreeQuarters;
  double value = 0.0;
  if (trapezoidIntegrate(&t, &value) != 0) return 1;
  *p = value;
  return 0;
}

}  // namespace zu
