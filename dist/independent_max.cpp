// The independent maximum distribution (studentized maximum modulus).
//
// With independent Z_i ~ N(0, sigma_i^2), P(max |Z_i| <= a) = prod_i erf(a / (sigma_i sqrt 2))^m_i;
// a variance estimate s^2 ~ chi2_nu / nu mixes it over a = c s.
#include "dist/independent_max.h"

#include <cmath>

#include "dist/elementary.h"
#include "dist/gamma.h"
#include "dist/integrate.h"
#include "dist/max_statistic_request.h"
#include "dist/normal.h"
#include "dist/precise_probability.h"
#include "dist/root_find.h"
#include "zuvarta/common.h"
#include "zuvarta/numeric.h"

namespace zu {
namespace {

constexpr double kScaleFloor = kSqrtUnitRoundoff;
constexpr double kInvSqrt2 = 0.7071067811865476;

int initialise(IndependentMaxRecord& r) {
  if (r.groups < 1 || r.scales == nullptr || r.multiplicities == nullptr) return 1;
  r.infinite = isInfiniteDegreesOfFreedom(r.nu) ? 1 : 0;
  if (!r.infinite) {
    if (!(r.nu > 0.0)) return 1;
    setMixingConstants(r);
  }
  for (int i = 0; i < r.groups; ++i) {
    const double s = r.scales[i];
    const double m = r.multiplicities[i];
    if (std::isnan(s) || !(s > kScaleFloor) || !(s < 1e300)) return 1;
    if (std::isnan(m) || !(m > 0.0) || !(m < 1e15)) return 1;
  }
  r.state |= kStateInitialised;
  return 0;
}

// What both conditional rules do first: a bad a fails the record (1), a = 0 gives P = 0 (0);
// otherwise -1, and the rule goes on.
int conditionalStart(IndependentMaxRecord& r, double a, double* p) {
  if (std::isnan(a) || a < 0.0) {
    r.probability = missingValue();
    return 1;
  }
  r.currentCritical = a;
  if (a == 0.0) {
    *p = 0.0;
    return 0;
  }
  return -1;
}

// Conditional probability at the scaled value a (infinite nu).
int conditionalProbability(double a, void* user, double* p) {
  IndependentMaxRecord& r = *static_cast<IndependentMaxRecord*>(user);
  if (const int status = conditionalStart(r, a, p); status >= 0) return status;
  double product = 1.0;
  for (int i = 0; i < r.groups; ++i) {
    const double e = erf(kInvSqrt2 * a / r.scales[i]);
    const double m = r.multiplicities[i];
    product *= (std::fabs(m - 1.0) >= 1e-12) ? modulePow(e, m) : e;
  }
  *p = clampProbability(product);
  return 0;
}

// Precise rule (while a PreciseEvaluationScope is open, dist/precise_probability.h): the same
// product, unclamped, as exp(sum_i m_i log erf(a / (sigma_i sqrt 2))) with the logarithm taken as
// log1p(-erfc) once erf > 1/2, so that factors near 1 raised to large multiplicities keep their
// digits (the default's erf^m loses about m times the rounding of erf near 1).
int preciseConditionalProbability(double a, void* user, double* p) {
  IndependentMaxRecord& r = *static_cast<IndependentMaxRecord*>(user);
  if (const int status = conditionalStart(r, a, p); status >= 0) return status;
  double logP = 0.0;
  for (int i = 0; i < r.groups; ++i) {
    const double x = kInvSqrt2 * a / r.scales[i];
    const double e = erf(x);
    const double logE = e > 0.5 ? std::log1p(-erfc(x)) : (e > 0.0 ? std::log(e) : -HUGE_VAL);
    logP += r.multiplicities[i] * logE;
  }
  *p = logP < -745.0 ? 0.0 : moduleExp(logP);
  return 0;
}

int probabilityAt(IndependentMaxRecord& r) {
  const double c = r.criticalValue;
  if (std::isnan(c)) {
    r.probability = missingValue();
    return 1;
  }
  const bool precise = preciseEvaluationActive();
  if (r.infinite) {
    double p = 0.0;
    if (precise) {
      if (preciseConditionalProbability(c, &r, &p) != 0) return 1;
      p = clampProbability(p);
    } else if (conditionalProbability(c, &r, &p) != 0) {
      return 1;
    }
    r.probability = p;
    return 0;
  }
  if (c < 0.0 || r.halfNu < 0.5 || r.groups < 1) {  // nu < 1 (as initialised)
    r.probability = missingValue();
    return 1;
  }
  if (c == 0.0) {
    r.probability = 0.0;
    return 0;
  }
  r.criticalOverSqrtHalfNu = c * r.invSqrtHalfNu;
  double p = 0.0;
  if (precise) {  // the chi mixing of the precise rules (dist/precise_probability.h)
    if (preciseGammaMixture(r.nu, c, preciseConditionalProbability, &r, &p) != 0) return 1;
  } else if (studentizedMixtureProbability(factorMixing(r, c, conditionalProbability, &r), &p) != 0) {
    return 1;
  }
  r.probability = clampProbability(p);
  return 0;
}

int startCallback(RootFindRequest* q) {
  const IndependentMaxRecord& r = *static_cast<IndependentMaxRecord*>(q->distribution);
  double total = 0.0, logSum = 0.0;
  for (int i = 0; i < r.groups; ++i) {
    total += r.multiplicities[i];
    logSum += std::log(r.scales[i]);
  }
  if (!(total > 0.0)) return 1;
  const double g = moduleExp(logSum / r.groups);
  q->x0 = g * normalQuantile(0.5 + 0.5 * modulePow(r.savedTarget, 1.0 / total));
  if (r.infinite) {
    q->upFactor = 1.5;
    q->downFactor = 0.5;
  } else {
    const double d = 0.5 / std::sqrt(r.halfNu);
    q->upFactor = 1.0 + d;
    q->downFactor = 1.0 - d;
  }
  return 0;
}

// The same start with the infinite-nu factors 1.5 and 0.5, for the second search below.
int wideStartCallback(RootFindRequest* q) {
  if (startCallback(q) != 0) return 1;
  q->upFactor = 1.5;
  q->downFactor = 0.5;
  return 0;
}

int evaluateCallback(RootFindRequest* q) {
  IndependentMaxRecord& r = *static_cast<IndependentMaxRecord*>(q->distribution);
  r.criticalValue = q->trial;
  return probabilityAt(r);
}

}  // namespace

// Not through runMaxStatisticRequest (dist/max_statistic_request.h): after a failed
// initialisation on a probability request this family leaves the record's probability as the
// caller gave it, where the template writes the missing value; routing it through the template
// would change what a caller reads after that failure. The prologue is otherwise the same.
int independentMaxDistribution(IndependentMaxRecord* record) {
  IndependentMaxRecord& r = *record;
  const bool wantProbability = (r.requestFlags & kRequestProbability) != 0;
  const bool wantCritical = !wantProbability && (r.requestFlags & kRequestCriticalValue) != 0;
  if ((r.state & kStateInitialised) == 0) {
    if (initialise(r) != 0) {
      if (wantCritical) r.criticalValue = missingValue();
      return 1;
    }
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
  int status = findCriticalValue(&r, &r.probability, kInterpolateGeometric, 1e-5, 1e-10, 0.0,
                                 startCallback, evaluateCallback, &root);
  if (status != 0 && !r.infinite) {
    // With finite nu the factors 1 +- 0.5/sqrt(nu/2) are fine steps (1 +- 0.007 at nu = 1e4), and
    // the start uses the unweighted geometric mean of the scales: when the scales differ and nu
    // is large, 70 steps cannot reach a quantile set by the largest scale (scales 0.3, 1, 3 at
    // nu = 1e4 need a factor of 2.5). A failed search is repeated once from the same start with
    // the factors 1.5 and 0.5; a search that succeeds the first time is unchanged.
    r.probability = target;
    status = findCriticalValue(&r, &r.probability, kInterpolateGeometric, 1e-5, 1e-10, 0.0,
                               wideStartCallback, evaluateCallback, &root);
  }
  r.criticalValue = root;
  return status;
}

}  // namespace zu
