// The one-factor maximum distribution (many-to-one comparisons).
//
// Z_i = l_i W + sqrt(1 - l_i^2) E_i with W, E_i independent standard normals, so given W = -z the
// Z_i are independent and P(max Z_i <= c) = int phi(z) prod_i Phi(q_i z + r_i c)^m_i dz
// (Dunnett, J. Amer. Statist. Assoc. 50 (1955) 1096-1121); two-sided with the interval
// probability Phi(q z + r c) - Phi(q z - r c). The integral is taken in x = q_1 z on the log
// scale of the integrand, with a floor e^(-40 - x^2/2) that keeps every logarithm finite.
#include "dist/one_factor_max.h"

#include <cmath>

#include "dist/elementary.h"
#include "dist/gamma.h"
#include "dist/integrate.h"
#include "dist/max_statistic_request.h"
#include "dist/normal.h"
#include "dist/root_find.h"
#include "zuvarta/common.h"

namespace zu {
namespace {

constexpr double kProbabilityLow = 1.110223024625157e-16;
constexpr double kProbabilityHigh = 0.999999999999;
constexpr double kLoadingFloor = 1.053671212772351e-8;
constexpr double kLogFloor = 1.491668147e-154;
constexpr double kLogSqrt2Pi = 0.9189385332046728;

double clampProbability(double p) { return p < kProbabilityLow ? kProbabilityLow : (p > kProbabilityHigh ? kProbabilityHigh : p); }

int initialise(OneFactorMaxRecord& r) {
  if (r.groups < 1 || r.multiplicities == nullptr) return 1;
  r.infinite = isInfiniteDegreesOfFreedom(r.nu) ? 1 : 0;
  if (!r.infinite) {
    if (!(r.nu > 0.0)) return 1;
    setMixingConstants(r);
  }
  const int n = r.groups;
  if (r.loadings != nullptr) {
    r.q = r.loadings + n;
    r.r = r.loadings + 2 * n;
  }
  if (r.q == nullptr || r.r == nullptr) return 1;
  double total = 0.0;
  for (int i = 0; i < n; ++i) {
    const double m = r.multiplicities[i];
    if (std::isnan(m) || !(m >= 0.0) || !(m < 1e15)) return 1;
    r.multiplicities[i] = std::trunc(m);
    total += r.multiplicities[i];
    if (r.loadings != nullptr) {
      const double l = r.loadings[i];
      if (std::isnan(l) || !(l > kLoadingFloor) || !(l < 1.0)) return 1;
      const double s = std::sqrt((1.0 - l) * (1.0 + l));
      r.q[i] = l / s;
      r.r[i] = 1.0 / s;
    } else if (std::isnan(r.q[i]) || std::isnan(r.r[i]) || !(r.q[i] > 0.0) || !(r.r[i] >= 1.0) ||
               !(r.q[i] < 1e154) || !(r.r[i] < 1e154)) {
      return 1;
    }
  }
  r.totalMultiplicity = total;
  r.q1 = r.q[0];
  r.invQ1 = 1.0 / r.q1;
  r.logQ1 = std::log(r.q1);
  r.state |= kStateInitialised;
  return 0;
}

struct Conditional {
  OneFactorMaxRecord* record;
  double e;  // critical value scaled by the variance estimate
};

// Integrand in x = q_1 z: exp(logAddExp(B, -40 - x^2/2)),
// B = -(x/q_1)^2/2 - log sqrt(2 pi) - log q_1 + sum_i m_i log max(F_i, 2^-510).
int factorIntegrand(double x, void* user, double* out) {
  const Conditional& c = *static_cast<Conditional*>(user);
  const OneFactorMaxRecord& r = *c.record;
  if (r.sidedness != kOneSided && r.sidedness != kTwoSided) return 1;
  const double z = x * r.invQ1;
  double b = -0.5 * z * z - kLogSqrt2Pi - r.logQ1;
  for (int i = 0; i < r.groups; ++i) {
    const double m = r.multiplicities[i];
    if (!(m > 0.0)) continue;
    const double centre = r.q[i] * z;
    const double half = r.r[i] * c.e;
    double f;
    if (r.sidedness == kOneSided) {
      f = normalCdf(centre + half);
    } else {
      f = normalCdfDifference(centre + half, centre - half, 2.0 * half);
    }
    if (!(f > kLogFloor)) f = kLogFloor;
    b += m * std::log(f);
  }
  *out = moduleExp(logAddExp(b, -40.0 - 0.5 * x * x));
  return 0;
}

// P_inf at critical value e (unclamped integral, then clamped).
int infiniteProbability(OneFactorMaxRecord& r, double e, double* p) {
  if (r.sidedness == kTwoSided) {
    if (std::isnan(e) || e < 0.0) return 1;
    if (e == 0.0) {
      *p = kProbabilityLow;
      return 0;
    }
  }
  Conditional c{&r, e};
  TrapezoidRequest t{};
  t.tolerance = 1e-10;
  t.x0 = 1.0;
  t.step = (r.sidedness == kOneSided) ? 1.0 : r.q1;
  t.halvings = 12;
  t.map = kMapLine;
  t.testMode = 0;
  t.strict = 1;
  t.user = &c;
  t.integrand = factorIntegrand;
  t.toleranceKey = kToleranceKeyThreeQuarters;
  double value = 0.0;
  if (trapezoidIntegrate(&t, &value) != 0) return 1;
  *p = clampProbability(value);
  return 0;
}

int conditionalProbability(double a, void* user, double* p) {
  OneFactorMaxRecord& r = *static_cast<OneFactorMaxRecord*>(user);
  r.scaledCritical = a;
  return infiniteProbability(r, a, p);
}

int probabilityAt(OneFactorMaxRecord& r) {
  const double c = r.criticalValue;
  if (std::isnan(c)) return 1;
  if (r.infinite) {
    r.scaledCritical = c;
    double p = 0.0;
    if (infiniteProbability(r, c, &p) != 0) return 1;
    r.probability = p;
    return 0;
  }
  if (r.halfNu < 0.5 || r.groups < 1) {  // nu < 1 (as initialised)
    r.probability = missingValue();
    return 1;
  }
  if (r.sidedness == kTwoSided) {
    if (c < 0.0) {
      r.probability = missingValue();
      return 1;
    }
    if (c == 0.0) {
      r.probability = 0.0;
      return 0;
    }
  }
  r.criticalOverSqrtHalfNu = c * r.invSqrtHalfNu;
  double p = 0.0;
  if (studentizedMixtureProbability(factorMixing(r, c, conditionalProbability, &r), &p) != 0) return 1;
  r.probability = clampProbability(p);
  return 0;
}

int startCallback(RootFindRequest* q) {
  const OneFactorMaxRecord& r = *static_cast<OneFactorMaxRecord*>(q->distribution);
  const double p = r.savedTarget;
  const double m = r.totalMultiplicity;
  if (!(m > 0.0)) return 1;
  if (r.sidedness == kOneSided) {
    q->x0 = normalQuantile(modulePow(p, 1.0 / m));
  } else {
    q->x0 = normalQuantile(0.5 + 0.5 * modulePow(p, 1.0 / std::sqrt(m)));
  }
  q->upFactor = 1.5;
  q->downFactor = 0.5;
  return 0;
}

int evaluateCallback(RootFindRequest* q) {
  OneFactorMaxRecord& r = *static_cast<OneFactorMaxRecord*>(q->distribution);
  r.criticalValue = q->trial;
  return probabilityAt(r);
}

}  // namespace

int oneFactorMaxDistribution(OneFactorMaxRecord* record) {
  OneFactorMaxRecord& r = *record;
  const bool wantProbability = (r.requestFlags & kRequestProbability) != 0;
  const bool wantCritical = !wantProbability && (r.requestFlags & kRequestCriticalValue) != 0;
  if ((r.state & kStateInitialised) == 0 && initialise(r) != 0) {
    if (wantCritical) r.criticalValue = missingValue();
    return 1;
  }
  if (wantProbability) return probabilityAt(r);
  if (!wantCritical) return 1;
  const double target = r.probability;
  if (std::isnan(target) || !(target >= kTargetLowest) || !(target <= kTargetHighest)) {
    r.criticalValue = missingValue();
    return 1;
  }
  r.savedTarget = target;
  double root = 0.0;
  const int status = findCriticalValue(&r, &r.probability,
                                       r.sidedness == kOneSided ? kInterpolateLinear : kInterpolateGeometric,
                                       1e-5, 1e-10, -1.7976931348623157e308, startCallback, evaluateCallback, &root);
  r.criticalValue = root;
  return status;
}

}  // namespace zu
