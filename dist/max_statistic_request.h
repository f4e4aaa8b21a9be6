// Request handling shared by the maximum-statistic records (studentized range, group ranges,
// mean deviations): the degrees-of-freedom constants of the chi mixing, the mixing integral's
// settings, and the dispatch of a probability or critical-value request.
//
// Request flags: 1 asks for P(c), else 2 asks for c at the target probability (1 wins when both
// are set). The first call initialises the record; a failed initialisation, probability or
// target check leaves the missing value in the field that was asked for.
#pragma once

#include <cmath>

#include "dist/gamma.h"
#include "dist/integrate.h"
#include "dist/one_factor_max.h"
#include "zuvarta/common.h"

namespace zu {

// nu/2, 1/sqrt(nu/2), nu/2 - 1 and log Gamma(nu/2) of a record with finite nu.
template <class Record>
void setMixingConstants(Record& r) noexcept {
  r.halfNu = 0.5 * r.nu;
  r.invSqrtHalfNu = 1.0 / std::sqrt(r.halfNu);
  r.alpha = r.halfNu - 1.0;
  r.logGammaHalfNu = logGamma(r.halfNu);
}

// The chi mixing of the range families at c: tolerance 1e-10, start max(nu/2, 1), 10 halvings,
// the trapezoid path while nu/2 - 1 < 50, conditional probabilities floored at 1e-12.
template <class Record>
StudentizedMixture rangeMixing(Record& r, double c, ConditionalProbability conditional, void* user) noexcept {
  StudentizedMixture m{};
  m.criticalValue = c;
  m.nu = r.nu;
  m.halfNu = r.halfNu;
  m.invSqrtHalfNu = r.invSqrtHalfNu;
  m.alpha = r.alpha;
  m.logGammaHalfNu = r.logGammaHalfNu;
  m.tolerance = 1e-10;
  m.start = r.halfNu > 1.0 ? r.halfNu : 1.0;
  m.halvings = 10;
  m.forceTrapezoidBelowNu = 102.0;  // nu/2 - 1 < 50
  m.floor = 1e-12;
  m.skipDensityBelow = 0.0;
  m.probabilityField = &r.probability;
  m.conditional = conditional;
  m.user = user;
  return m;
}

// The chi mixing of the one-factor and independent families at c: tolerance 1e-8, start
// max(nu, 1), 5 halvings, the trapezoid path while nu/2 - 1 < 50, floor 1e-12. nu is taken as
// initialised (2 halfNu): a record is initialised once, a later change of its nu field is not seen.
template <class Record>
StudentizedMixture factorMixing(Record& r, double c, ConditionalProbability conditional, void* user) noexcept {
  StudentizedMixture m = rangeMixing(r, c, conditional, user);
  m.nu = 2.0 * r.halfNu;
  m.tolerance = 1e-8;
  m.start = m.nu > 1.0 ? m.nu : 1.0;
  m.halvings = 5;
  return m;
}

// Runs one request on the record. initialise(), probability() and critical(target) return 0 or
// 1; probability() leaves P(c) in r.probability, critical(target) leaves c in r.criticalValue.
// targetAllowed(target) says whether a critical-value target is in the family's range.
template <class Record, class Initialise, class Probability, class TargetAllowed, class Critical>
int runMaxStatisticRequest(Record& r, Initialise initialise, Probability probability, TargetAllowed targetAllowed,
                           Critical critical) {
  const bool wantProbability = (r.requestFlags & kRequestProbability) != 0;
  const bool wantCritical = !wantProbability && (r.requestFlags & kRequestCriticalValue) != 0;
  if ((r.state & kStateInitialised) == 0 && initialise() != 0) {
    if (wantCritical) r.criticalValue = missingValue();
    if (wantProbability) r.probability = missingValue();
    return 1;
  }
  if (wantProbability) {
    if (probability() != 0) {
      r.probability = missingValue();
      return 1;
    }
    return 0;
  }
  if (!wantCritical) return 1;
  const double target = r.probability;
  if (std::isnan(target) || !targetAllowed(target)) {
    r.criticalValue = missingValue();
    return 1;
  }
  r.savedTarget = target;
  return critical(target);
}

// The range test of a critical-value target: [1.053671212772351e-8, 0.9999999894632878].
inline bool targetInRange(double target) noexcept { return target >= kTargetLowest && target <= kTargetHighest; }

}  // namespace zu
