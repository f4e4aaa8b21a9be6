// Comparison factor matrix.
#include "methods/comparison_factors.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "frame/host_access.h"
#include "frame/journal_line.h"
#include "frame/messages.h"
#include "frame/state.h"
#include "linalg/cholesky_row.h"
#include "linalg/vector_kernels.h"
#include "zuvarta/common.h"

namespace zu {

namespace {

// Pivot tolerance of the covariance factor, relative to the largest variance.
constexpr double kCholeskyTolerance = 1e-12;
constexpr const ZuChar* kEntryFormat = u" %16g";
constexpr const ZuChar* kUpperZero = u"     0.";
constexpr const ZuChar* kWideIndent = u"        ";
constexpr const ZuChar* kNarrowIndent = u"     ";

// One journal line per row; entry(i, j, line) appends element (i, j).
template <class Entry>
void printMatrix(ZuJournal* journal, const ZuChar* label, const ZuChar* indent, int rows, int cols, Entry entry) {
  for (int i = 0; i < rows; ++i) {
    JournalLineBuilder line;
    line.append(i == 0 ? label : indent);
    for (int j = 0; j < cols; ++j) entry(i, j, line);
    line.append(i + 1 < rows ? u"," : u"}");
    line.print(journal);
  }
}

void printRowsAndProducts(ZuJournal* journal, const double* rows, int m, int k) {
  printMatrix(journal, u"U    = {", kWideIndent, m, k, [&](int i, int j, JournalLineBuilder& line) {
    line.appendNumber(kEntryFormat, rows[static_cast<std::size_t>(i) * k + j], 32);
  });
  printMatrix(journal, u"UU`  = {", kWideIndent, m, m, [&](int i, int j, JournalLineBuilder& line) {
    line.appendNumber(kEntryFormat,
                      DotContiguous(rows + static_cast<std::size_t>(i) * k, rows + static_cast<std::size_t>(j) * k, k),
                      32);
  });
}

void printHeading(ZuJournal* journal, const ZuChar* text) {
  JournalLineBuilder line;
  line.append(text);
  line.print(journal);
}

// The lower Cholesky factor G of a packed k x k covariance, computed row by row into a packed
// copy; G(i, l) reads 0 above the diagonal.
struct LowerFactor {
  const double* packed;
  double operator()(int i, int l) const {
    return l <= i ? packed[packedIndex(static_cast<std::size_t>(i), static_cast<std::size_t>(l))] : 0.0;
  }
};

// The pivot tolerance is relative to the largest variance, so that the factor of the same
// covariance in other units has the same rank.
double* factorCovariance(ZuPool* pool, const double* covariance, int k) {
  const std::size_t size = packedSize(static_cast<std::size_t>(k));
  double* G = poolAllocArray<double>(pool, size);
  if (G == nullptr) return nullptr;
  std::memcpy(G, covariance, size * sizeof(double));
  double largest = 0.0;
  for (int i = 0; i < k; ++i) {
    const double v = G[packedIndex(static_cast<std::size_t>(i), static_cast<std::size_t>(i))];
    if (greaterQuiet(v, largest)) largest = v;
  }
  const double pivotTolerance = kCholeskyTolerance * (largest > 0.0 ? largest : 1.0);
  for (int i = 0; i < k; ++i) CholeskyRow(i, G, pivotTolerance);
  return G;
}

// Number of comparisons of the type (-3, -4 read as -2); -1 for a type without factors or a
// control outside 0..k-1.
std::int64_t comparisonCountOf(std::int32_t type, int k, int control) {
  switch (type) {
    case kTypeAllPairs:
      return static_cast<std::int64_t>(k) * (k - 1) / 2;
    case kTypeControl:
      return control < 0 || control >= k ? -1 : k - 1;
    case kTypeMeanDeviation:
      return k;
    default:
      return -1;
  }
}

// Weights of the mean-deviation type, normalised to sum 1: unit weights, or the inverse variances;
// equal weights when one is missing (a zero or missing variance) or the total is zero or not finite
// (only possible with negative variances: dividing by it would trap). average[l] = sum_i w_i G(i, l).
void meanDeviationWeights(const double* covariance, int k, bool unitWeights, const LowerFactor& g, double* weights,
                          double* average) {
  double W = 0.0;
  bool missingWeight = false;
  for (int i = 0; i < k; ++i) {
    const double v = covariance[packedIndex(static_cast<std::size_t>(i), static_cast<std::size_t>(i))];
    double w;
    if (unitWeights) {
      w = 1.0;
    } else if (v == 0.0 || std::isnan(v)) {
      w = missingValue();
    } else {
      w = 1.0 / v;
    }
    if (std::isnan(w)) {
      missingWeight = true;
    } else {
      W += w;
    }
    weights[i] = w;
  }
  if (missingWeight || !std::isfinite(W) || W == 0.0) {
    for (int i = 0; i < k; ++i) weights[i] = 1.0 / k;
  } else {
    for (int i = 0; i < k; ++i) weights[i] /= W;
  }
  for (int l = 0; l < k; ++l) {
    double s = 0.0;
    for (int i = l; i < k; ++i) s += weights[i] * g(i, l);
    average[l] = s;
  }
}

// The rows G_i - G_j (all pairs), +-(G_j - G_control) (versus control) or G_i - average (mean
// deviations), in enumeration order.
void fillFactorRows(std::int32_t type, int k, int control, bool negate, const LowerFactor& g, const double* average,
                    double* rows) {
  const std::size_t kk = static_cast<std::size_t>(k);
  int r = 0;
  if (type == kTypeAllPairs) {
    for (int i = 0; i + 1 < k; ++i) {
      for (int j = i + 1; j < k; ++j, ++r) {
        double* row = rows + static_cast<std::size_t>(r) * kk;
        for (int l = 0; l < k; ++l) row[l] = g(i, l) - g(j, l);
      }
    }
  } else if (type == kTypeControl) {
    for (int j = 0; j < k; ++j) {
      if (j == control) continue;
      double* row = rows + static_cast<std::size_t>(r) * kk;
      for (int l = 0; l < k; ++l) {
        const double d = g(j, l) - g(control, l);
        row[l] = negate ? -d : d;
      }
      ++r;
    }
  } else {
    for (int i = 0; i < k; ++i) {
      double* row = rows + static_cast<std::size_t>(i) * kk;
      for (int l = 0; l < k; ++l) row[l] = g(i, l) - average[l];
    }
  }
}

// Unit length; a zero (or NaN) row stays as it is.
void normaliseRows(double* rows, int m, int k) {
  for (int i = 0; i < m; ++i) {
    double* row = rows + static_cast<std::size_t>(i) * static_cast<std::size_t>(k);
    const double norm = std::sqrt(DotContiguous(row, row, k));
    if (greaterQuiet(norm, 0.0)) {
      for (int l = 0; l < k; ++l) row[l] /= norm;
    }
  }
}

// Debug print of the inputs: V, G, and the rows with their products before the scaling.
void printFactorInputs(ZuJournal* journal, const double* covariance, const LowerFactor& g, const double* rows, int m,
                       int k) {
  printMatrix(journal, u"V    = {", kWideIndent, k, k, [&](int i, int j, JournalLineBuilder& line) {
    line.appendNumber(kEntryFormat, covariance[packedIndex(static_cast<std::size_t>(i), static_cast<std::size_t>(j))], 32);
  });
  printMatrix(journal, u"G    = {", kWideIndent, k, k, [&](int i, int j, JournalLineBuilder& line) {
    if (j > i) {
      line.append(kUpperZero);
    } else {
      line.appendNumber(kEntryFormat, g(i, j), 32);
    }
  });
  printHeading(journal, u"Before normalization:");
  printRowsAndProducts(journal, rows, m, k);
}

// Debug print of the scaled rows, the contrast matrix L of the type and the covariance L V L` of
// the contrasts, whose correlations the products of the scaled rows must reproduce. Nothing but the
// headings and rows when the two work arrays cannot be allocated.
void printFactorCheck(ZuJournal* journal, ZuPool* pool, std::int32_t type, const double* covariance, int k, int control,
                      const double* weights, const double* rows, int m) {
  printHeading(journal, u"After normalization:");
  printRowsAndProducts(journal, rows, m, k);
  const std::size_t kk = static_cast<std::size_t>(k);
  double* L = poolAllocArray<double>(pool, static_cast<std::size_t>(m) * kk);
  double* VL = poolAllocArray<double>(pool, static_cast<std::size_t>(m) * kk);
  if (L != nullptr && VL != nullptr) {
    int r = 0;
    if (type == kTypeAllPairs) {
      for (int i = 0; i + 1 < k; ++i) {
        for (int j = i + 1; j < k; ++j, ++r) {
          L[static_cast<std::size_t>(r) * kk + i] = 1.0;
          L[static_cast<std::size_t>(r) * kk + j] = -1.0;
        }
      }
    } else if (type == kTypeControl) {
      for (int j = 0; j < k; ++j) {
        if (j == control) continue;
        L[static_cast<std::size_t>(r) * kk + control] = 1.0;
        L[static_cast<std::size_t>(r) * kk + j] = -1.0;
        ++r;
      }
    } else {
      // Mean i against the weighted average: e_i - w/W.
      for (int i = 0; i < k; ++i) {
        for (int l = 0; l < k; ++l) L[static_cast<std::size_t>(i) * kk + l] = (i == l ? 1.0 : 0.0) - weights[l];
      }
    }
    // VL row i = V L_i (V symmetric, read from packed storage).
    for (int i = 0; i < m; ++i) {
      for (int a = 0; a < k; ++a) {
        double s = 0.0;
        for (int b = 0; b < k; ++b) {
          s += covariance[packedIndex(static_cast<std::size_t>(a), static_cast<std::size_t>(b))] *
               L[static_cast<std::size_t>(i) * kk + b];
        }
        VL[static_cast<std::size_t>(i) * kk + a] = s;
      }
    }
    printMatrix(journal, u"L = {", kNarrowIndent, m, k, [&](int i, int j, JournalLineBuilder& line) {
      line.appendNumber(kEntryFormat, L[static_cast<std::size_t>(i) * kk + j], 32);
    });
    printMatrix(journal, u"LVL` = {", kWideIndent, m, m, [&](int i, int j, JournalLineBuilder& line) {
      line.appendNumber(kEntryFormat,
                        DotContiguous(L + static_cast<std::size_t>(i) * kk, VL + static_cast<std::size_t>(j) * kk, k), 32);
    });
  }
  poolFree(pool, VL);
  poolFree(pool, L);
}

}  // namespace

double* BuildComparisonFactors(ZuInstanceHandle* handle, std::int32_t type, std::int32_t* count,
                               const double* covariance, ZuPool* pool) {
  if (count != nullptr) *count = 0;
  ComparisonState* state = stateOf(handle);
  if (state == nullptr) return nullptr;
  if (covariance == nullptr) covariance = state->request.covariance;
  const int k = state->request.k;
  const int control = state->request.control;
  if (covariance == nullptr || k < 1) return nullptr;
  if (type == kTypeControlUpper || type == kTypeControlLower) type = kTypeControl;
  const std::int64_t m64 = comparisonCountOf(type, k, control);
  if (m64 < 0) return nullptr;
  const int m = static_cast<int>(m64);
  const std::size_t kk = static_cast<std::size_t>(k);
  const bool meanDeviation = type == kTypeMeanDeviation;

  double* G = factorCovariance(pool, covariance, k);
  double* rows = poolAllocArray<double>(pool, static_cast<std::size_t>(m) * kk);
  double* weights = meanDeviation ? poolAllocArray<double>(pool, kk) : nullptr;
  double* average = meanDeviation ? poolAllocArray<double>(pool, kk) : nullptr;
  const bool allocated = G != nullptr && rows != nullptr && (!meanDeviation || (weights != nullptr && average != nullptr));
  if (allocated) {
    const LowerFactor g{G};
    if (meanDeviation) meanDeviationWeights(covariance, k, state->request.unitWeights != 0, g, weights, average);
    const bool negate = type == kTypeControl && state->sidednessInUse == kSideUpper;
    fillFactorRows(type, k, control, negate, g, average, rows);
    const bool debug = state->request.debug != 0 && handle->journal != nullptr;
    if (debug) printFactorInputs(handle->journal, covariance, g, rows, m, k);
    normaliseRows(rows, m, k);
    if (debug) printFactorCheck(handle->journal, pool, type, covariance, k, control, weights, rows, m);
  } else {
    poolFree(pool, rows);
    rows = nullptr;
  }
  poolFree(pool, average);
  poolFree(pool, weights);
  poolFree(pool, G);
  if (rows != nullptr && count != nullptr) *count = m;
  return rows;
}

}  // namespace zu
