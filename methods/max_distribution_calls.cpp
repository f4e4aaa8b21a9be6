// Calls of the maximum-statistic distributions for the probability and critical-value code of the
// adjustment methods: each adapter fills one distribution record, asks for the probability
// P(max <= x) (request flag 1) or for the critical value at the target probability p (request
// flag 2), and hands back the one number that was asked for.
//
// Shared rules of the records: a degrees-of-freedom value that is missing, any other NaN or above
// 2147483647 means infinite degrees of freedom and is passed as the host's missing value; every
// record starts cleared, so the distribution validates the inputs and derives its constants on the
// call. A failing distribution (status 1) gives the missing value, never a stale field.
#include <cstdint>

#include "dist/independent_max.h"
#include "dist/mean_deviation_max.h"
#include "dist/one_factor_max.h"
#include "dist/studentized_range.h"
#include "methods/compute_q.h"
#include "zuvarta/common.h"

namespace zu::detail {
namespace {

// The degrees of freedom as the records read them.
double recordDf(double nu) { return InfiniteDf(nu) ? missingValue() : nu; }

std::int32_t requestFlags(bool quantile) { return quantile ? kRequestCriticalValue : kRequestProbability; }

// The request of a cleared record: the target probability p (critical value asked) or the point
// x (probability asked), the other field missing.
template <class Record>
void setRequest(Record& record, bool quantile, double xp) {
  record.requestFlags = requestFlags(quantile);
  record.probability = quantile ? xp : missingValue();
  record.criticalValue = quantile ? missingValue() : xp;
}

}  // namespace

// One-factor maximum (comparisons with a control): n loadings in lambda (room for 3n doubles: the
// distribution places q_i = l_i/sqrt(1 - l_i^2) and r_i = 1/sqrt(1 - l_i^2) after them) and the
// multiplicity of each loading in weights. sidedness: 1 two-sided (max |T_i|), 2 one-sided.
int OneFactorMax(bool quantile, int sidedness, double xp, double nu, int n, double* lambda, double* weights,
                 double& out) {
  out = missingValue();
  OneFactorMaxRecord record{};
  record.sidedness = sidedness;
  setRequest(record, quantile, xp);
  record.nu = recordDf(nu);
  record.groups = n;
  record.loadings = lambda;
  record.multiplicities = weights;
  if (n < 1 || lambda == nullptr || weights == nullptr) return 1;
  if (oneFactorMaxDistribution(&record) != 0) return 1;
  out = quantile ? record.criticalValue : record.probability;
  return 0;
}

// Studentized maximum modulus: one group of unit scale shared by `multiplicity` independent
// statistics (a non-integral multiplicity is allowed).
int IndependentMax(bool quantile, double xp, double nu, double multiplicity, double& out) {
  out = missingValue();
  double scale = 1.0;
  double count = multiplicity;
  IndependentMaxRecord record{};
  setRequest(record, quantile, xp);
  record.nu = recordDf(nu);
  record.groups = 1;
  record.scales = &scale;
  record.multiplicities = &count;
  if (independentMaxDistribution(&record) != 0) return 1;
  out = quantile ? record.criticalValue : record.probability;
  return 0;
}

// Studentized range of k means with equal scales (no scales, multiplicities or workspace: the
// unequal-scale form is not used by the methods).
int StudentizedRange(bool quantile, double xp, double nu, int k, double& out) {
  out = missingValue();
  StudentizedRangeRecord record{};
  setRequest(record, quantile, xp);
  record.nu = recordDf(nu);
  record.k = k;
  if (k < 1) return 1;
  if (studentizedRangeDistribution(&record) != 0) return 1;
  out = quantile ? record.criticalValue : record.probability;
  return 0;
}

// Maximum absolute standardized deviation of g means from their weighted mean (analysis of
// means). values holds 4g doubles: the g weights (the effective sizes), then the workspace of the
// record (two doubles and one 32-bit count per mean, which fit in the remaining 3g doubles). Equal
// weights are merged first, so a balanced layout costs one evaluation of F per abscissa instead
// of g; the weights are sorted in place.
int MeanDeviationMax(bool quantile, double xp, double nu, int g, double* values, double& out) {
  out = missingValue();
  if (g < 1 || values == nullptr) return 1;
  MeanDeviationMaxRecord record{};
  setRequest(record, quantile, xp);
  record.structure = kMeanDeviationWeightsGiven;
  record.k = g;
  record.nu = recordDf(nu);
  record.weights = values;
  record.multiplicities = nullptr;
  record.groups = g;
  record.workspace = values + g;
  record.merge = 1;
  if (meanDeviationMaxDistribution(&record) != 0) return 1;
  out = quantile ? record.criticalValue : record.probability;
  return 0;
}

}  // namespace zu::detail
