// Per-comparison statistics; see comparison_statistics.h.
#include "adjust/comparison_statistics.h"

#include <cmath>
#include <cstddef>
#include <limits>

#include "dist/quadratic_form.h"
#include "frame/host_access.h"
#include "linalg/vector_kernels.h"
#include "zuvarta/common.h"

namespace zu {
namespace {

// Differences smaller than this many standard errors (or, without a usable standard error, in
// absolute value) are stored as exactly 0 in the record: rounding residue of equal means. Relative
// to the standard error, so that the same data in other units keep the same t.
constexpr double kTinyDifference = 1.110223024625157e-13;
// Estimability tolerance used when the record carries 0.
constexpr double kDefaultEstimabilityTolerance = 1e-4;

double orMissing(double x) { return std::isnan(x) ? missingValue() : x; }

bool hasNan(const double* v, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) {
    if (std::isnan(v[i])) return true;
  }
  return false;
}

const double* coefficientRow(const ZuCoefficients* coefficients, std::int32_t i) {
  const std::int64_t n = coefficients->n > 0 ? coefficients->n : 0;
  return coefficients->rows + static_cast<std::int64_t>(i) * n;
}

std::int32_t parameterCount(const ZuCoefficients* coefficients) { return coefficients->n > 0 ? coefficients->n : 0; }

// The coefficient record's work vector (n doubles). Compute allocates it; when a statistic is
// asked for before that, it is allocated here the same way (kept in the state so that only this
// one is ever freed). Null when the pool is exhausted (the state marked).
double* workVector(ComparisonState* state) {
  ZuCoefficients* coefficients = state->request.coefficients;
  if (coefficients->work != nullptr) return coefficients->work;
  if (state->coefficientWork != nullptr) {
    poolFree(state->workPool, state->coefficientWork);
    state->coefficientWork = nullptr;
  }
  const std::int32_t n = parameterCount(coefficients);
  double* work = poolAllocArray<double>(state->workPool, n > 0 ? static_cast<std::size_t>(n) : 1);
  if (work == nullptr) state->memoryExhausted = 1;
  coefficients->work = work;
  state->coefficientWork = work;
  return work;
}

// Estimability of the contrast x in the parameters: x is estimable when it reproduces itself
// through the estimability matrix E, |x_j - sum_{l<=j} E(l,j) x_l| <= c*d for every j, with
// c = max |x_j| (1 when that is 0 or n = 0) and d the record's tolerance (0 becomes 1e-4, written
// back). Without E, or for a storage mode other than 0 and 1, every contrast counts as estimable.
// A missing x, or a NaN in the reproduction, is not estimable.
bool isEstimable(ZuCoefficients* coefficients, const double* x) {
  if (coefficients->estimability == nullptr) return true;
  const std::int32_t n = parameterCount(coefficients);
  if (hasNan(x, n)) return false;
  double c = n > 0 ? MaxAbs(x, n) : 0.0;
  if (std::isnan(c) || c == 0.0) c = 1.0;
  if (coefficients->tolerance == 0.0) coefficients->tolerance = kDefaultEstimabilityTolerance;
  const double bound = c * coefficients->tolerance;
  if (coefficients->mode != 0 && coefficients->mode != 1) return true;
  for (std::int32_t j = 0; j < n; ++j) {
    double f = 0.0;
    for (std::int32_t l = 0; l <= j; ++l) {
      double e;
      if (coefficients->mode == 0) {
        e = static_cast<const double*>(coefficients->estimability)[static_cast<std::int64_t>(l) * n + j];
      } else {
        const double* row = static_cast<double* const*>(coefficients->estimability)[l];
        e = row != nullptr ? row[j] : 0.0;
      }
      if (e != 0.0) f += e * x[l];
    }
    const double deviation = std::fabs(x[j] - f);
    if (std::isnan(deviation) || greaterQuiet(deviation, bound)) return false;
  }
  return true;
}

// x'beta over the parameters; with a mask, beta holds the kept parameters only.
double parameterEstimate(const ZuCoefficients* coefficients, const double* x) {
  const std::int32_t n = parameterCount(coefficients);
  const double* beta = coefficients->estimates;
  double sum = 0.0;
  if (coefficients->mask != nullptr) {
    std::int32_t kept = 0;
    for (std::int32_t l = 0; l < n; ++l) {
      if (coefficients->mask[l] != 0) sum += x[l] * beta[kept++];
    }
    return orMissing(sum);
  }
  return orMissing(DotContiguous(x, beta, n));
}

// x'Vx. Mode 1: V is the kept parameters' covariance, upper triangle row by row (row i starts
// with V(i,i)), and x is taken at the kept parameters (all n without a mask). Other modes: V is
// packed symmetric of order n.
double parameterVariance(const ZuCoefficients* coefficients, const double* x) {
  const std::int32_t n = parameterCount(coefficients);
  const double* V = coefficients->covariance;
  if (coefficients->mode == 1) {
    const std::int32_t* mask = coefficients->mask;
    std::int64_t kept = 0;
    for (std::int32_t l = 0; l < n; ++l) {
      if (mask == nullptr || mask[l] != 0) ++kept;
    }
    double sum = 0.0;
    std::int64_t ci = 0;
    for (std::int32_t i = 0; i < n; ++i) {
      if (mask != nullptr && mask[i] == 0) continue;
      const double* row = V + ci * kept - ci * (ci - 1) / 2;  // V(ci, ci), then V(ci, ci+1), ...
      double cross = 0.0;
      std::int64_t cj = ci + 1;
      for (std::int32_t j = i + 1; j < n; ++j) {
        if (mask != nullptr && mask[j] == 0) continue;
        cross += row[cj - ci] * x[j];
        ++cj;
      }
      sum += x[i] * (x[i] * row[0] + 2.0 * cross);
      ++ci;
    }
    return orMissing(sum);
  }
  double out = 0.0;
  packedQuadraticForm(V, n, x, 1, &out, nullptr, 0);
  return orMissing(out);
}

// Whether the comparison mask (if any) selected the comparison: the caller set the record's flag
// from the mask before the call. Without a mask every comparison is selected by it.
bool maskSelects(const ComparisonState* state, const ZuResultRecord* record) {
  return state->request.comparisonMask == nullptr || record == nullptr || record->selected != 0;
}

// Record and statistic from the contrast's estimate and variance. flagFromValues: the flag is
// decided here (mask selection and both estimate and standard error present); otherwise it was
// settled by the estimability step or left as the mask set it.
double finish(ComparisonState* state, ZuResultRecord* record, double estimate, double variance, bool restricted,
              bool flagFromValues) {
  const double scale = state->request.scale;
  const bool varianceUsable = greaterQuiet(variance, 0.0);
  const bool selectedOnEntry = maskSelects(state, record);
  double carried = estimate;
  if (record != nullptr) {
    if (restricted && record->selected == 0) carried = missingValue();
    double stored = orMissing(estimate);
    const double se = (varianceUsable && !std::isnan(scale)) ? std::sqrt(variance) * scale : missingValue();
    const double tiny = greaterQuiet(se, 0.0) ? kTinyDifference * se : kTinyDifference;
    if (!std::isnan(stored) && std::fabs(stored) < tiny) stored = 0.0;
    record->estimate = stored;
    record->stderror = orMissing(se);
    if (flagFromValues) {
      record->selected = (selectedOnEntry && !std::isnan(record->stderror) && !std::isnan(stored)) ? 1 : 0;
    }
  }
  if (std::isnan(carried) || !varianceUsable || std::isnan(scale) || !greaterQuiet(scale, 0.0)) return missingValue();
  const double se = std::sqrt(variance) * scale;
  double t;
  if (RatioOverflows(carried, se)) {
    // Beyond the largest double (a tiny scale, or a standard error that underflowed to 0): the
    // statistic is infinite, shown as I or M, never a floating-point overflow.
    t = std::copysign(std::numeric_limits<double>::infinity(), carried);
  } else if (se == 0.0) {
    t = 0.0;  // 0 / (an underflowed standard error)
  } else {
    t = carried / se;
  }
  if (std::isnan(t)) return missingValue();
  switch (state->sidednessInUse) {
    case kSideUpper: t = -t; break;
    case kSideBoth: t = std::fabs(t); break;
    default: break;
  }
  return t;
}

// Common start: clears t, estimate and standard error of the record.
ZuResultRecord* startRecord(ComparisonState* state) {
  ZuResultRecord* record = state->cursor;
  if (record != nullptr) {
    record->t = missingValue();
    record->estimate = missingValue();
    record->stderror = missingValue();
  }
  return record;
}

double notSelected(ZuResultRecord* record) {
  if (record != nullptr) record->selected = 0;
  return missingValue();
}

// Settles the flag after the estimability check of x; false when x is not estimable.
bool settleEstimability(ComparisonState* state, ZuResultRecord* record, const double* x) {
  const bool selected = maskSelects(state, record);
  if (!isEstimable(state->request.coefficients, x)) {
    notSelected(record);
    return false;
  }
  if (record != nullptr) record->selected = selected ? 1 : 0;
  return true;
}

double covarianceAt(const ComparisonState* state, std::int32_t i, std::int32_t j) {
  return state->request.covariance[packedIndex(static_cast<std::size_t>(i), static_cast<std::size_t>(j))];
}

}  // namespace

bool RatioOverflows(double numerator, double denominator) {
  if (std::isnan(numerator) || std::isnan(denominator) || numerator == 0.0) return false;
  const double d = std::fabs(denominator);
  return d == 0.0 || (d < 1.0 && std::fabs(numerator) > d * std::numeric_limits<double>::max());
}

bool HasCoefficientRows(const ComparisonState* state) {
  return state != nullptr && state->request.coefficients != nullptr && state->request.coefficients->rows != nullptr;
}

double PairStatistic(ComparisonState* state, std::int32_t a, std::int32_t b) {
  ZuResultRecord* record = startRecord(state);
  const std::int32_t k = state->request.k;
  if (a < 0 || b < 0 || a >= k || b >= k) return notSelected(record);
  const double* estimates = state->request.estimates;
  const double plain = (std::isnan(estimates[a]) || std::isnan(estimates[b])) ? missingValue() : estimates[a] - estimates[b];
  const double plainVariance = covarianceAt(state, a, a) + covarianceAt(state, b, b) - 2.0 * covarianceAt(state, a, b);
  const bool hasMask = state->request.comparisonMask != nullptr;

  if (!HasCoefficientRows(state)) {
    return finish(state, record, plain, plainVariance, hasMask, !hasMask);
  }
  ZuCoefficients* coefficients = state->request.coefficients;
  const std::int32_t n = parameterCount(coefficients);
  const double* rowA = coefficientRow(coefficients, a);
  const double* rowB = coefficientRow(coefficients, b);
  if (hasNan(rowA, n) || hasNan(rowB, n)) return notSelected(record);
  double* x = workVector(state);
  if (x == nullptr) return notSelected(record);
  AxpyTo(x, rowA, rowB, n, -1.0);
  if (!settleEstimability(state, record, x)) return missingValue();
  const double estimate = coefficients->estimates != nullptr ? parameterEstimate(coefficients, x) : plain;
  const double variance = coefficients->covariance != nullptr ? parameterVariance(coefficients, x) : plainVariance;
  return finish(state, record, estimate, variance, true, false);
}

double MeanDeviationStatistic(ComparisonState* state, std::int32_t m) {
  ZuResultRecord* record = startRecord(state);
  const std::int32_t k = state->request.k;
  if (m < 0 || m >= k) return notSelected(record);
  ZuPool* pool = state->workPool;
  double* weights = poolAllocArray<double>(pool, static_cast<std::size_t>(k));
  double* contrast = poolAllocArray<double>(pool, static_cast<std::size_t>(k));
  struct Release {
    ZuPool* pool;
    double* a;
    double* b;
    ~Release() {
      poolFree(pool, a);
      poolFree(pool, b);
    }
  } release{pool, weights, contrast};
  if (weights == nullptr || contrast == nullptr) {
    state->memoryExhausted = 1;
    return notSelected(record);
  }

  // Weights and their sum; a missing weight (a zero variance included) or a zero sum makes every
  // weight 1/k.
  bool weightMissing = false;
  double total = 0.0;
  for (std::int32_t j = 0; j < k; ++j) {
    double w;
    if (state->request.meanWeights != nullptr) {
      w = state->request.meanWeights[j];
    } else if (state->request.unitWeights != 0) {
      w = 1.0;
    } else {
      const double v = covarianceAt(state, j, j);
      w = v == 0.0 ? missingValue() : 1.0 / v;
    }
    weights[j] = w;
    if (std::isnan(w)) weightMissing = true;
    total += std::isnan(w) ? 0.0 : w;
  }
  const bool equalWeights = weightMissing || total == 0.0;
  for (std::int32_t j = 0; j < k; ++j) {
    const double share = equalWeights ? 1.0 / k : weights[j] / total;
    weights[j] = share;
    contrast[j] = (j == m ? 1.0 : 0.0) - share;
  }
  const double* estimates = state->request.estimates;
  const double plain = orMissing(DotContiguous(contrast, estimates, k));
  double plainVariance = 0.0;
  packedQuadraticForm(state->request.covariance, k, contrast, 1, &plainVariance, nullptr, 0);
  const bool hasMask = state->request.comparisonMask != nullptr;

  if (!HasCoefficientRows(state)) {
    return finish(state, record, plain, orMissing(plainVariance), hasMask, true);
  }

  ZuCoefficients* coefficients = state->request.coefficients;
  const std::int32_t n = parameterCount(coefficients);
  // The average row lives from m = 0 to m = k-1.
  struct AverageRowRelease {
    ComparisonState* state;
    bool last;
    ~AverageRowRelease() {
      ZuCoefficients* c = state->request.coefficients;
      if (last && c->averageRow != nullptr) {
        poolFree(state->workPool, c->averageRow);
        c->averageRow = nullptr;
      }
    }
  } averageRelease{state, m == k - 1};
  for (std::int32_t j = 0; j < k; ++j) {
    if (hasNan(coefficientRow(coefficients, j), n)) return notSelected(record);
  }
  if (m == 0 || coefficients->averageRow == nullptr) {
    if (coefficients->averageRow == nullptr) {
      coefficients->averageRow = poolAllocArray<double>(pool, n > 0 ? static_cast<std::size_t>(n) : 1);
      if (coefficients->averageRow == nullptr) {
        state->memoryExhausted = 1;
        return notSelected(record);
      }
    }
    double* average = coefficients->averageRow;
    for (std::int32_t l = 0; l < n; ++l) average[l] = 0.0;
    for (std::int32_t j = 0; j < k; ++j) Axpy(average, coefficientRow(coefficients, j), n, weights[j]);
  }
  double* x = workVector(state);
  if (x == nullptr) return notSelected(record);
  AxpyTo(x, coefficientRow(coefficients, m), coefficients->averageRow, n, -1.0);
  if (!settleEstimability(state, record, x)) return missingValue();
  double estimate = plain;
  double variance = orMissing(plainVariance);
  if (coefficients->estimates != nullptr && coefficients->covariance != nullptr) {
    estimate = parameterEstimate(coefficients, x);
    variance = parameterVariance(coefficients, x);
  }
  return finish(state, record, estimate, variance, true, false);
}

double MeanStatistic(ComparisonState* state, std::int32_t m) {
  ZuResultRecord* record = startRecord(state);
  const std::int32_t k = state->request.k;
  if (m < 0 || m >= k) return notSelected(record);
  const double estimate = orMissing(state->request.estimates[m]);
  const bool hasMask = state->request.comparisonMask != nullptr;
  if (!HasCoefficientRows(state)) {
    return finish(state, record, estimate, covarianceAt(state, m, m), hasMask, true);
  }
  ZuCoefficients* coefficients = state->request.coefficients;
  const std::int32_t n = parameterCount(coefficients);
  const double* row = coefficientRow(coefficients, m);
  if (hasNan(row, n)) return notSelected(record);
  double* x = workVector(state);
  if (x == nullptr) return notSelected(record);
  for (std::int32_t l = 0; l < n; ++l) x[l] = row[l];
  if (!settleEstimability(state, record, x)) return missingValue();
  const double parameterValue = coefficients->estimates != nullptr ? parameterEstimate(coefficients, x) : estimate;
  const double variance = coefficients->covariance != nullptr ? parameterVariance(coefficients, x) : 0.0;
  return finish(state, record, parameterValue, variance, true, false);
}

}  // namespace zu
