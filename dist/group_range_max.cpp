// The maximum of independent studentized group ranges (all pairwise comparisons within blocks).
//
// Given the variance estimate the group ranges are independent, so at infinite nu
//   P(c) = prod_{d_i > 1} Prange(c; d_i)^floor(m_i),
// Prange(c; 2) = erf(c/2) (the range of two means is |Z_1 - Z_2|, a normal of variance 2) and
// otherwise the infinite-nu studentized range of d_i means (studentizedRangeDistribution with one
// scale 1 of multiplicity d_i, the unequal-scale integrand, which also serves non-integral d_i).
// The product and each factor are clamped to [2^-53, 0.999999999999] and the term
// 1.491668147e-154 e^-c is added. A factor whose upper bound d (c phi(0))^(d - 1) is below 2^-53
// takes that value without integrating (tiny c, see rangeBelowClamp). Finite nu: Gamma(nu/2)
// mixing of P at c sqrt(X/(nu/2)).
//
// Accuracy (tests/maxdist/group_range_test.cpp, test output "grouprange vs mpmath"):
// probabilities within 1e-8 absolute of mpmath (data/reference/maxdist_reference.csv and
// range_mpmath.csv, integral and non-integral group sizes, finite and infinite nu); against R's
// ptukey with nranges (data/reference/range_reference.csv) within R's own accuracy, 5e-8 for
// groups of up to 10 means and 1e-6 beyond. Critical values within the root finder's tolerance
// (|P(c) - p| <= 1e-5 p, or a last step below 1e-5 relative in c) plus 1e-8 in P.
#include "dist/group_range_max.h"

#include <cmath>

#include "dist/elementary.h"
#include "dist/gamma.h"
#include "dist/integrate.h"
#include "dist/max_statistic_request.h"
#include "dist/normal.h"
#include "dist/one_factor_max.h"
#include "dist/precise_probability.h"
#include "dist/root_find.h"
#include "dist/studentized_range.h"
#include "zuvarta/common.h"
#include "zuvarta/numeric.h"

namespace zu {
namespace {

constexpr double kTinyTerm = kSqrtSmallestNormal;
constexpr double kLogInvSqrt2Pi = -0.9189385332046728;   // log phi(0)
constexpr double kLogProbabilityLow = -36.7368005696771;  // log 2^-53

// Whether the range probability of d > 1 means at a > 0 is certainly below the lower clamp. The
// integrand is d phi(x) G(x)^(d - 1) with G = Phi(x + a) - Phi(x) <= a phi(0), so
// P <= d (a phi(0))^(d - 1), taken on the log scale (a may be subnormal). The clamp is then the
// factor's value without integrating: for a below about 1e-150 the integrand underflows to zero
// at every node and the rule would report a vanishing integral as a failure.
bool rangeBelowClamp(double a, double d) {
  return std::log(d) + (d - 1.0) * (std::log(a) + kLogInvSqrt2Pi) < kLogProbabilityLow;
}

// Infinite-nu studentized range of d means at a (one scale 1, multiplicity d).
int rangeOfGroup(double a, double d, double* p) {
  double scale = 1.0;
  double multiplicity = d;
  double workspace = 0.0;
  StudentizedRangeRecord range{};
  range.requestFlags = kRequestProbability;
  range.criticalValue = a;
  range.nu = missingValue();
  range.k = 1;
  range.scales = &scale;
  range.multiplicities = &multiplicity;
  range.workspace = &workspace;
  if (studentizedRangeDistribution(&range) != 0) return 1;
  *p = range.probability;
  return 0;
}

// Conditional (infinite-nu) probability at a.
int conditionalProbability(double a, void* user, double* p) {
  GroupRangeMaxRecord& r = *static_cast<GroupRangeMaxRecord*>(user);
  if (std::isnan(a) || a < 0.0) return 1;
  r.currentCritical = a;
  double product = 1.0;
  for (int i = 0; i < r.groups; ++i) {
    const double d = r.groupSizes[i];
    if (!(d > 1.0)) continue;
    const double m = r.multiplicities != nullptr ? std::trunc(r.multiplicities[i]) : 1.0;
    if (!(m > 0.0)) continue;
    double g = 0.0;
    if (d == 2.0) {
      g = erf(std::ldexp(a, -1));
    } else if (a == 0.0 || rangeBelowClamp(a, d)) {
      g = kProbabilityLow;  // a = 0: no range of two or more means is 0 (a mixing node can give it)
    } else if (rangeOfGroup(a, d, &g) != 0) {
      return 1;
    }
    product *= powInt(clampProbability(g), static_cast<long long>(m));
  }
  *p = moduleExp(-a) * kTinyTerm + clampProbability(product);
  return 0;
}

int probabilityAt(GroupRangeMaxRecord& r) {
  const double c = r.criticalValue;
  if (std::isnan(c) || c < 0.0) return 1;
  double p = 0.0;
  if (r.infinite) {
    if (conditionalProbability(c, &r, &p) != 0) return 1;
    r.probability = clampProbability(p);
    return 0;
  }
  r.criticalOverSqrtHalfNu = c * r.invSqrtHalfNu;
  if (preciseEvaluationActive()) {  // the precise rules (dist/precise_probability.h)
    if (preciseGammaMixture(r.nu, c, conditionalProbability, &r, &p) != 0) return 1;
  } else if (studentizedMixtureProbability(rangeMixing(r, c, conditionalProbability, &r), &p) != 0) {
    return 1;
  }
  r.probability = clampProbability(p);
  return 0;
}

int initialise(GroupRangeMaxRecord& r) {
  if (r.groups < 1 || r.groupSizes == nullptr) return 1;
  r.infinite = isInfiniteDegreesOfFreedom(r.nu) ? 1 : 0;
  if (!r.infinite) {
    if (!(r.nu > 0.0)) return 1;
    setMixingConstants(r);
  }
  double invMin = 0.0;
  for (int i = 0; i < r.groups; ++i) {
    const double d = r.groupSizes[i];
    if (std::isnan(d) || !(d < 1e15)) return 1;
    if (r.multiplicities != nullptr) {
      const double m = r.multiplicities[i];
      if (std::isnan(m) || !(m > -1.0) || !(m < 1e15)) return 1;
    }
    if (d >= 1.0 && 1.0 / d > invMin) invMin = 1.0 / d;
  }
  if (!(invMin > 0.0)) return 1;
  r.invMinSize = invMin;
  r.state |= kStateInitialised;
  return 0;
}

int startCallback(RootFindRequest* q) {
  const GroupRangeMaxRecord& r = *static_cast<GroupRangeMaxRecord*>(q->distribution);
  q->x0 = 2.0 * normalQuantile(0.5 + 0.5 * modulePow(r.savedTarget, r.invMinSize));
  q->upFactor = 1.2;
  q->downFactor = 0.9;
  return 0;
}

int evaluateCallback(RootFindRequest* q) {
  GroupRangeMaxRecord& r = *static_cast<GroupRangeMaxRecord*>(q->distribution);
  r.criticalValue = q->trial;
  return probabilityAt(r);
}

}  // namespace

int groupRangeMaxDistribution(GroupRangeMaxRecord* record) {
  GroupRangeMaxRecord& r = *record;
  return runMaxStatisticRequest(
      r, [&] { return initialise(r); }, [&] { return probabilityAt(r); }, targetInRange,
      [&](double) {
        double root = 0.0;
        const int status = findCriticalValue(&r, &r.probability, kInterpolateGeometric, 1e-5, 1e-10, 0.0,
                                             startCallback, evaluateCallback, &root);
        r.criticalValue = root;
        return status;
      });
}

}  // namespace zu
