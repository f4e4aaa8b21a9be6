// Iterated principal-factor fit of a one-factor structure to the correlation of the comparisons
// with a control, and the effective sizes (precisions of a one-way layout) it implies.
#include "methods/factor_analytic_sizes.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "frame/host_access.h"
#include "frame/state.h"
#include "linalg/sweep.h"
#include "linalg/sym_eigen.h"
#include "linalg/vector_kernels.h"
#include "methods/comparison_factors.h"
#include "zuvarta/common.h"

namespace zu {
namespace {

using detail::JournalLineBuilder;

constexpr double kSweepTolerance = 1e-8;

// The arrays of one call, all from the instance pool.
struct Work {
  ZuPool* pool = nullptr;
  std::int32_t* zeroMarks = nullptr;  // k
  std::int32_t* position = nullptr;   // k: position of each included mean, -1 outside
  std::int32_t* included = nullptr;   // m
  double* R = nullptr;                // packed m
  double* reduced = nullptr;          // packed m
  double* eigenInput = nullptr;       // packed m, destroyed by SymEigen
  double* oldH2 = nullptr;            // m
  double* newH2 = nullptr;            // m
  double* eigenvalues = nullptr;      // m
  double* eigenvector = nullptr;      // m
  double* eigenWork = nullptr;        // 9m
  double* precision = nullptr;        // packed k
  double* sweepWork = nullptr;        // k

  void release() {
    void* blocks[] = {zeroMarks, position, included, R, reduced, eigenInput, oldH2, newH2,
                      eigenvalues, eigenvector, eigenWork, precision, sweepWork};
    for (void* b : blocks) poolFree(pool, b);
  }
};

// u lambda^2 / (1 - lambda^2); the missing value for 1 - lambda^2 <= 2^-53 (an infinite size).
double effectiveSize(double u, double lambda) {
  const double l2 = lambda * lambda;
  const double rest = 1.0 - l2;
  if (lessEqualQuiet(rest, kFactorEpsilon)) return missingValue();
  return u * l2 / rest;
}

void setReducedDiagonal(double* reduced, const double* R, const double* h2, int m) {
  std::memcpy(reduced, R, packedSize(static_cast<std::size_t>(m)) * sizeof(double));
  for (int a = 0; a < m; ++a) {
    const std::size_t d = packedIndex(static_cast<std::size_t>(a), static_cast<std::size_t>(a));
    reduced[d] = R[d] - (1.0 - h2[a]);
  }
}

void printReduced(ZuJournal* journal, const double* reduced, int m) {
  for (int a = 0; a < m; ++a) {
    JournalLineBuilder line;
    line.append(a == 0 ? u"reduced = {" : u"           ");
    for (int b = 0; b < m; ++b) {
      line.appendNumber(u" %6g", reduced[packedIndex(static_cast<std::size_t>(a), static_cast<std::size_t>(b))]);
    }
    line.append(a + 1 < m ? u"," : u"}");
    line.print(journal);
  }
}

void printValueLine(ZuJournal* journal, const ZuChar* head, const double* values, int n) {
  JournalLineBuilder line;
  line.append(head);
  for (int i = 0; i < n; ++i) line.appendNumber(u" %8g", values[i]);
  line.print(journal);
}

void printScalarLine(ZuJournal* journal, const ZuChar* format, double value) {
  JournalLineBuilder line;
  line.appendNumber(format, value, JournalLineBuilder::kCapacity);
  line.print(journal);
}

// A failure for lack of memory, marked in the state so that it is not taken for a fit that found
// no common factor.
double* outOfMemory(ComparisonState* state) {
  state->memoryExhausted = 1;
  return nullptr;
}

}  // namespace

double* FactorAnalyticSizes(ZuInstanceHandle* handle, std::int32_t* selection, double** loadingsOut,
                            std::int32_t* loadingCount) {
  if (loadingCount != nullptr) *loadingCount = 0;
  ComparisonState* state = stateOf(handle);
  if (state == nullptr) return nullptr;
  const int k = state->request.k;
  const int c = state->request.control;

  // 1. The cache of the last successful call without a selection.
  if (selection == nullptr && state->faSizesCache != nullptr) {
    if (loadingsOut != nullptr) *loadingsOut = state->faLoadingsCache;
    if (loadingCount != nullptr && state->faLoadingsCache != nullptr) *loadingCount = k - 1;
    return state->faSizesCache;
  }
  if (loadingsOut != nullptr) *loadingsOut = nullptr;

  const double* covariance = state->request.covariance;
  if (covariance == nullptr || k < 1 || c < 0 || c >= k) return nullptr;
  const std::size_t kk = static_cast<std::size_t>(k);
  const std::size_t cc = static_cast<std::size_t>(c);

  // 2. The control must have a positive variance (a missing one fails too).
  if (!greaterQuiet(covariance[packedIndex(cc, cc)], 0.0)) return nullptr;

  Work w;
  w.pool = state->instancePool;
  ZuPool* pool = w.pool;
  const bool debug = state->request.debug != 0 && handle->journal != nullptr;
  ZuJournal* journal = handle->journal;

  // 3. Means of exactly zero variance.
  w.zeroMarks = poolAllocArray<std::int32_t>(pool, kk);
  w.position = poolAllocArray<std::int32_t>(pool, kk);
  w.included = poolAllocArray<std::int32_t>(pool, kk);
  if (w.zeroMarks == nullptr || w.position == nullptr || w.included == nullptr) {
    w.release();
    return outOfMemory(state);
  }
  for (int j = 0; j < k; ++j) w.zeroMarks[j] = covariance[packedIndex(static_cast<std::size_t>(j), static_cast<std::size_t>(j))] == 0.0;

  // 4. The unit-length rows of the comparisons with the control, both-sided orientation.
  const char sidedness = state->sidednessInUse;
  state->sidednessInUse = kSideBoth;
  std::int32_t rowCount = 0;
  double* F = BuildComparisonFactors(handle, kTypeControl, &rowCount, covariance, pool);
  state->sidednessInUse = sidedness;
  if (F == nullptr) {
    // With the control inside 0..k-1 and a covariance, the factors fail only for lack of memory.
    w.release();
    return outOfMemory(state);
  }

  // 5. The included means, in increasing index order.
  if (selection != nullptr) selection[c] = 0;
  int m = 0;
  for (int j = 0; j < k; ++j) {
    w.position[j] = -1;
    const bool in = selection != nullptr ? selection[j] != 0 : j != c;
    if (in) {
      w.position[j] = m;
      w.included[m++] = j;
    }
  }
  if (m == 0) {
    poolFree(pool, F);
    w.release();
    return nullptr;
  }
  const std::size_t mm = static_cast<std::size_t>(m);
  w.R = poolAllocArray<double>(pool, packedSize(mm));
  w.reduced = poolAllocArray<double>(pool, packedSize(mm));
  w.eigenInput = poolAllocArray<double>(pool, packedSize(mm));
  w.oldH2 = poolAllocArray<double>(pool, mm);
  w.newH2 = poolAllocArray<double>(pool, mm);
  w.eigenvalues = poolAllocArray<double>(pool, mm);
  w.eigenvector = poolAllocArray<double>(pool, mm);
  w.eigenWork = poolAllocArray<double>(pool, 9 * mm);
  w.precision = poolAllocArray<double>(pool, packedSize(kk));
  w.sweepWork = poolAllocArray<double>(pool, kk);
  double* loadings = poolAllocArray<double>(pool, mm);
  if (w.R == nullptr || w.reduced == nullptr || w.eigenInput == nullptr || w.oldH2 == nullptr ||
      w.newH2 == nullptr || w.eigenvalues == nullptr || w.eigenvector == nullptr || w.eigenWork == nullptr ||
      w.precision == nullptr || w.sweepWork == nullptr || loadings == nullptr) {
    poolFree(pool, loadings);
    poolFree(pool, F);
    w.release();
    return outOfMemory(state);
  }

  // 6. Correlations of the included comparisons; s = sum over the lower triangle of |R - I|.
  auto rowOf = [&](int mean) { return F + static_cast<std::size_t>(mean > c ? mean - 1 : mean) * kk; };
  double s = 0.0;
  for (int a = 0; a < m; ++a) {
    for (int b = 0; b <= a; ++b) {
      const double r = DotContiguous(rowOf(w.included[a]), rowOf(w.included[b]), k);
      w.R[packedIndex(static_cast<std::size_t>(a), static_cast<std::size_t>(b))] = r;
      s += std::fabs(r - (a == b ? 1.0 : 0.0));
    }
  }
  poolFree(pool, F);

  // 7. Uncorrelated comparisons have no common factor.
  if (m > 1 && lessQuiet(s, kFactorTolerance)) {
    poolFree(pool, loadings);
    w.release();
    return nullptr;
  }

  // 8. Starting communalities from the precision matrix P = inverse covariance, inverted after
  // scaling by the largest element so that the pivot tolerance is relative.
  std::memcpy(w.precision, covariance, packedSize(kk) * sizeof(double));
  const double S = MaxAbs(w.precision, static_cast<int>(packedSize(kk)));
  for (std::size_t i = 0; i < packedSize(kk); ++i) w.precision[i] /= S;
  SweepInvert(k, w.precision, w.sweepWork, kSweepTolerance);
  for (std::size_t i = 0; i < packedSize(kk); ++i) w.precision[i] /= S;
  double u = w.precision[packedIndex(cc, cc)];
  if (lessEqualQuiet(u, kFactorEpsilon)) u = 1.0;
  for (int a = 0; a < m; ++a) {
    const std::size_t j = static_cast<std::size_t>(w.included[a]);
    const double pj = w.precision[packedIndex(j, j)];
    const double denominator = u + pj;
    w.oldH2[a] = denominator != 0.0 ? pj / denominator : 0.0;
  }

  // 9. The reduced matrix.
  setReducedDiagonal(w.reduced, w.R, w.oldH2, m);
  if (debug) printReduced(journal, w.reduced, m);

  // 10. Iterated principal factors.
  int n = 1;
  for (;; ++n) {
    std::memcpy(w.eigenInput, w.reduced, packedSize(mm) * sizeof(double));
    const std::int32_t status = SymEigen(m, w.eigenInput, w.eigenvalues, 1, w.eigenvector, w.eigenWork);
    const double theta = w.eigenvalues[0];
    // A failed decomposition leaves no defined eigenpair: the approximation fails.
    if (status > 0 || lessQuiet(theta, 0.0)) {
      poolFree(pool, loadings);
      w.release();
      return nullptr;
    }
    const double root = std::sqrt(theta);
    double maxdiff = 0.0;
    double maxh2 = 0.0;
    for (int a = 0; a < m; ++a) {
      loadings[a] = root * w.eigenvector[a];
      const double h2 = loadings[a] * loadings[a];
      const double change = std::fabs(h2 - w.oldH2[a]);
      if (greaterQuiet(change, maxdiff)) maxdiff = change;
      if (greaterQuiet(h2, maxh2)) maxh2 = h2;
      w.newH2[a] = h2;
    }
    const double diff = maxh2 != 0.0 ? maxdiff / maxh2 : maxdiff;
    setReducedDiagonal(w.reduced, w.R, w.newH2, m);
    std::memcpy(w.oldH2, w.newH2, mm * sizeof(double));

    if (debug) {
      JournalLineBuilder lambdaLine;
      lambdaLine.appendInteger(u" %3d: lambda  = {", n);
      for (int a = 0; a < m; ++a) lambdaLine.appendNumber(u" %8g", loadings[a]);
      lambdaLine.append(u"}");
      lambdaLine.print(journal);
      JournalLineBuilder sizeLine;
      sizeLine.append(u"      n       = {");
      for (int j = 0; j < k; ++j) {
        double value = u;
        if (j != c) {
          const int p = w.position[j] >= 0 ? w.position[j] : 0;
          value = effectiveSize(u, loadings[p]);
        }
        sizeLine.appendNumber(u" %8g", value);
      }
      sizeLine.print(journal);
      printValueLine(journal, u"      h2      = {", w.newH2, m);
      printScalarLine(journal, u"      maxdiff = %8g", maxdiff);
      printScalarLine(journal, u"      maxh2   = %8g", maxh2);
      printScalarLine(journal, u"      diff    = %8g", diff);
      printReduced(journal, w.reduced, m);
    }

    if (lessEqualQuiet(maxdiff, kFactorTolerance) || lessEqualQuiet(diff, kFactorTolerance)) break;
    if (n >= kFactorIterationLimit) break;
  }

  // 11. The final reduced matrix; no convergence within the limit fails.
  if (debug) printReduced(journal, w.reduced, m);
  if (n >= kFactorIterationLimit) {
    poolFree(pool, loadings);
    w.release();
    return nullptr;
  }

  // 12. A loading within 1.05e-8 of 1 is withheld.
  bool withheld = false;
  for (int a = 0; a < m; ++a) {
    if (lessQuiet(std::fabs(loadings[a] - 1.0), kFactorTolerance)) withheld = true;
  }

  // 13. The effective sizes.
  double* result = poolAllocArray<double>(pool, kk);
  if (result == nullptr) {
    poolFree(pool, loadings);
    w.release();
    return outOfMemory(state);
  }
  if (selection == nullptr) {
    state->faSizesCache = result;
    if (!withheld) state->faLoadingsCache = loadings;
  }
  for (int j = 0; j < k; ++j) {
    if (j == c) {
      result[j] = u;
      continue;
    }
    if (w.position[j] < 0) {
      result[j] = missingValue();
      continue;
    }
    const double l2 = loadings[w.position[j]] * loadings[w.position[j]];
    const double rest = 1.0 - l2;
    // An infinite size (1 - lambda^2 <= 2^-53) or a size <= 0 fails; a NaN size does not.
    const bool infinite = lessEqualQuiet(rest, kFactorEpsilon);
    const double value = infinite ? 0.0 : u * l2 / rest;
    if (infinite || lessEqualQuiet(value, 0.0)) {
      if (selection == nullptr) {
        state->faSizesCache = nullptr;
        state->faLoadingsCache = nullptr;
      }
      poolFree(pool, result);
      poolFree(pool, loadings);
      w.release();
      return nullptr;
    }
    result[j] = value;
  }

  // 14. The result line.
  if (debug) {
    JournalLineBuilder line;
    line.append(u" n = {");
    for (int j = 0; j < k; ++j) line.appendNumber(u" %8g", result[j]);
    line.print(journal);
  }

  // 15. Means of zero variance get size 0.
  for (int j = 0; j < k; ++j) {
    if (w.zeroMarks[j] != 0) {
      result[j] = 0.0;
      state->zeroVarianceMet = 1;
    }
  }

  // 16. Hand out the loadings; withheld ones, and uncached ones nobody receives, go back.
  w.release();
  if (!withheld && loadingsOut != nullptr) {
    *loadingsOut = loadings;
    if (loadingCount != nullptr) *loadingCount = m;
  } else if (withheld || selection != nullptr) {
    poolFree(pool, loadings);
  }
  return result;
}

}  // namespace zu
