// Bracketing secant search on the logit of an increasing distribution function.
#include "dist/root_find.h"

#include <cmath>

#include "dist/elementary.h"
#include "dist/gamma.h"
#include "zuvarta/common.h"
#include "zuvarta/numeric.h"

namespace zu {
namespace {

constexpr double kToleranceFloor = kSqrtUnitRoundoff;
constexpr double kProbabilityHigh = 0.999999999;
constexpr int kStepLimit = 70;

// Transformed value of a (clamped) probability or log-probability.
double transform(std::int32_t kind, double v) {
  switch (kind) {
    case kTargetLogProbability:
      return v - std::log(-expm1(v));  // logit of e^v
    case kTargetLogProbabilityLogLog:
      return -std::log(-v);
    default:
      return std::log(v / (1.0 - v));
  }
}

double clampValue(std::int32_t kind, double v) {
  double lo = kProbabilityLow, hi = kProbabilityHigh;
  if (kind != kTargetProbability) {
    lo = std::log(kProbabilityLow);
    hi = std::log(kProbabilityHigh);
  }
  return v < lo ? lo : (v > hi ? hi : v);
}

// Evaluates at x: 0 with P (clamped) and its transform, 1 when the callback fails or returns NaN.
int evaluateAt(RootFindRequest& r, double x, double& p, double& l) {
  r.trial = x;
  if (r.evaluate(&r) != 0) return 1;
  const double raw = *r.probability;
  if (std::isnan(raw)) return 1;
  p = clampValue(r.targetKind, raw);
  r.clamped = p;
  l = transform(r.targetKind, p);
  return 0;
}

// |P - t| < tol |t|; for a probability target above 100/101 the bound is tol 100 (1 - t)
// instead. tol |t| alone is as large as the upper tail itself once 1 - t nears tol (at t = 0.999999
// and tol = 1e-5 any P above 0.99999 would pass and the quantile is arbitrary: 14.70 for 16.57 with
// the range of 3 means at nu = 10). With the bound, the tail probability is never accepted with a
// larger relative error than at t = 0.99; targets up to 100/101 are unchanged.
bool converged(const RootFindRequest& r, double p) {
  double bound = std::fabs(r.target);
  if (r.targetKind == kTargetProbability) bound = std::fmin(bound, 100.0 * (1.0 - r.target));
  return std::fabs(p - r.target) < r.probabilityTolerance * bound;
}

int succeed(RootFindRequest& r, double x) {
  r.trial = x;
  r.detail = kRootDetailSuccess;
  return 0;
}

int limitReached(RootFindRequest& r) {
  r.detail = kRootDetailLimit;
  return 1;
}

}  // namespace

int probabilityRootFind(RootFindRequest* request) {
  RootFindRequest& r = *request;
  r.detail = kRootDetailSuccess;
  if (r.probability == nullptr || r.start == nullptr || r.evaluate == nullptr) {
    r.detail = kRootDetailStartRejected;
    return 1;
  }
  // 1. Target and its transform. A probability target must lie strictly inside (0, 1) and a
  //    log-probability target below 0, or its logit is not finite.
  r.target = *r.probability;
  const double t = r.target;
  bool targetValid = !std::isnan(t);
  if (targetValid) {
    targetValid = (r.targetKind == kTargetProbability) ? (t > 0.0 && t < 1.0) : (t < 0.0 && t > -745.0);
  }
  if (!targetValid) {
    r.detail = kRootDetailStartRejected;
    return 1;
  }
  r.transformedTarget = transform(r.targetKind, t);
  const double T = r.transformedTarget;
  if (std::isnan(r.probabilityTolerance) || r.probabilityTolerance < kToleranceFloor) {
    r.probabilityTolerance = kToleranceFloor;
  }
  const double tol = r.probabilityTolerance;
  const double btol = std::isnan(r.bracketTolerance) ? 0.0 : r.bracketTolerance;

  // 2. Start point and factors.
  if (r.start(&r) != 0) return 1;
  if (std::isnan(r.x0) || std::isnan(r.upFactor) || std::isnan(r.downFactor)) {
    r.detail = kRootDetailStartRejected;
    return 1;
  }
  double p = 0.0, l = 0.0;
  if (r.interpolation == kInterpolateLinear) {
    if (evaluateAt(r, 0.0, p, l) != 0) return 1;
    if (converged(r, p)) return succeed(r, 0.0);
    // A zero start could never move under the factors: start one unit away instead.
    const double magnitude = (r.x0 == 0.0) ? 1.0 : std::fabs(r.x0);
    if (t < p) {
      r.x0 = -magnitude;
      const double swap = r.upFactor;
      r.upFactor = r.downFactor;
      r.downFactor = swap;
    } else {
      r.x0 = magnitude;
    }
  }
  // 3. Start below the lower bound.
  if (r.x0 < r.lowerBound) {
    r.detail = kRootDetailStartRejected;
    return 1;
  }

  // 4.-5. Evaluate at the start and bracket the target.
  double x = r.x0;
  if (evaluateAt(r, x, p, l) != 0) return 1;
  if (converged(r, p)) return succeed(r, x);
  const bool upward = p < t;
  double xPrev = x, lPrev = l;
  bool crossed = false;
  for (int step = 0; step < kStepLimit; ++step) {
    x *= upward ? r.upFactor : r.downFactor;
    if (evaluateAt(r, x, p, l) != 0) return 1;
    if (converged(r, p)) return succeed(r, x);
    if (upward ? !(p < t) : !(p > t)) {
      crossed = true;
      break;
    }
    xPrev = x;
    lPrev = l;
  }
  if (!crossed) return limitReached(r);
  r.x1 = xPrev;
  r.transformed1 = lPrev;
  r.x2 = x;
  r.transformed2 = l;

  // 6. A bracket end already on the target, else secant steps on the transformed probability.
  if (std::fabs(r.transformed1 - T) < tol * std::fabs(T)) return succeed(r, r.x1);
  if (std::fabs(r.transformed2 - T) < tol * std::fabs(T)) return succeed(r, r.x2);
  double x1 = r.x1, l1 = r.transformed1, x2 = r.x2, l2 = r.transformed2;
  for (int step = 0; step < kStepLimit; ++step) {
    if (l1 == l2) {
      if (std::fabs(l2 - T) < tol * std::fabs(T)) return succeed(r, x2);
      return limitReached(r);
    }
    const double fraction = (T - l1) / (l2 - l1);
    if (!(std::fabs(fraction) < 1e12)) return limitReached(r);  // nearly flat: no usable secant
    double xn = 0.0;
    bool small = false;
    if (r.interpolation == kInterpolateGeometric) {
      if (!(x1 > 0.0) || !(x2 > 0.0)) return limitReached(r);
      const double d = std::fmin(5.0, std::log(x2 / x1) * fraction);
      xn = x1 * moduleExp(d);
      // Relative step below the tolerance (the geometric counterpart of the linear rule).
      small = tol > std::fabs(d);
    } else {
      xn = x1 + (x2 - x1) * fraction;
      small = std::fabs(xn) * tol > std::fabs(xn - x1);
    }
    if (std::isnan(xn)) return limitReached(r);
    if (small || std::fabs(T - l2) < std::fmax(std::fabs(T), std::fabs(l2)) * btol) return succeed(r, xn);
    double ln = 0.0;
    if (evaluateAt(r, xn, p, ln) != 0) return 1;
    if (converged(r, p) || p == t) return succeed(r, xn);
    // Plain secant: the new point replaces the older of the two.
    x1 = x2;
    l1 = l2;
    x2 = xn;
    l2 = ln;
  }
  return limitReached(r);
}

}  // namespace zu

namespace zu {

int findCriticalValue(void* distribution, double* probabilityField, std::int32_t interpolation,
                      double probabilityTolerance, double bracketTolerance, double lowerBound,
                      RootFindCallback start, RootFindCallback evaluate, double* root) {
  RootFindRequest r{};
  r.targetKind = kTargetProbability;
  r.interpolation = interpolation;
  r.probabilityTolerance = probabilityTolerance;
  r.bracketTolerance = bracketTolerance;
  r.probability = probabilityField;
  r.lowerBound = lowerBound;
  r.distribution = distribution;
  r.start = start;
  r.evaluate = evaluate;
  if (probabilityRootFind(&r) != 0) {
    *root = missingValue();
    return 1;
  }
  *root = r.trial;
  return 0;
}

}  // namespace zu
