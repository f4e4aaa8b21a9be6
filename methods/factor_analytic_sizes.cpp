// Iterated principal-factor fit of a one-factor structure to the correlation of the comparisons
// with a control, and the effective sizes (precisions of a one-way layout) it implies.
#include "methods/factor_analytic_sizes.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "frame/host_access.h"
#include "frame/journal_line.h"
#include "frame/state.h"
#include "linalg/sweep.h"
#include "linalg/sym_eigen.h"
#include "linalg/vector_kernels.h"
#include "methods/comparison_factors.h"
#include "zuvarta/common.h"

namespace zu {
namespace {

constexpr double kSweepTolerance = 1e-8;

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

// The arrays of one call, all from the instance pool. Everything but the handed-out result and
// loadings goes back at the end of the call, on every path.
struct Work {
  ZuPool* pool = nullptr;
  std::int32_t* zeroMarks = nullptr;  // k
  std::int32_t* position = nullptr;   // k: position of each included mean, -1 outside
  std::int32_t* included = nullptr;   // k (m used)
  double* factors = nullptr;          // (k-1) x k comparison factor rows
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
  double* loadings = nullptr;         // m
  double* result = nullptr;           // k

  bool allocateForMeans(std::size_t k) {
    zeroMarks = poolAllocArray<std::int32_t>(pool, k);
    position = poolAllocArray<std::int32_t>(pool, k);
    included = poolAllocArray<std::int32_t>(pool, k);
    return zeroMarks != nullptr && position != nullptr && included != nullptr;
  }

  bool allocateForFit(std::size_t m, std::size_t k) {
    R = poolAllocArray<double>(pool, packedSize(m));
    reduced = poolAllocArray<double>(pool, packedSize(m));
    eigenInput = poolAllocArray<double>(pool, packedSize(m));
    oldH2 = poolAllocArray<double>(pool, m);
    newH2 = poolAllocArray<double>(pool, m);
    eigenvalues = poolAllocArray<double>(pool, m);
    eigenvector = poolAllocArray<double>(pool, m);
    eigenWork = poolAllocArray<double>(pool, 9 * m);
    precision = poolAllocArray<double>(pool, packedSize(k));
    sweepWork = poolAllocArray<double>(pool, k);
    loadings = poolAllocArray<double>(pool, m);
    return R != nullptr && reduced != nullptr && eigenInput != nullptr && oldH2 != nullptr && newH2 != nullptr &&
           eigenvalues != nullptr && eigenvector != nullptr && eigenWork != nullptr && precision != nullptr &&
           sweepWork != nullptr && loadings != nullptr;
  }

  // The working arrays; the result and the loadings stay with the caller's decision.
  void releaseWork() {
    void* blocks[] = {zeroMarks, position, included, factors, R, reduced, eigenInput, oldH2, newH2,
                      eigenvalues, eigenvector, eigenWork, precision, sweepWork};
    for (void* b : blocks) poolFree(pool, b);
  }

  // The one failure path: everything goes back; a failure for lack of memory is marked in the
  // state so that it is not taken for a fit that found no common factor.
  double* fail(ComparisonState* state, bool outOfMemory) {
    releaseWork();
    poolFree(pool, loadings);
    poolFree(pool, result);
    if (outOfMemory) state->memoryExhausted = 1;
    return nullptr;
  }
};

// Correlations of the included comparisons (dot products of their unit factor rows) into the
// packed R; returns the sum over the lower triangle of |R - I|.
double includedCorrelations(const Work& w, int m, int k, int control) {
  const std::size_t kk = static_cast<std::size_t>(k);
  auto rowOf = [&](int mean) { return w.factors + static_cast<std::size_t>(mean > control ? mean - 1 : mean) * kk; };
  double s = 0.0;
  for (int a = 0; a < m; ++a) {
    for (int b = 0; b <= a; ++b) {
      const double r = DotContiguous(rowOf(w.included[a]), rowOf(w.included[b]), k);
      w.R[packedIndex(static_cast<std::size_t>(a), static_cast<std::size_t>(b))] = r;
      s += std::fabs(r - (a == b ? 1.0 : 0.0));
    }
  }
  return s;
}

// Starting communalities p_j / (u + p_j) from the diagonal of the precision matrix P (the inverse
// covariance, inverted after scaling by the largest element so that the pivot tolerance is
// relative). Returns u = P_cc, the control's precision (1 when it is not positive).
double startingCommunalities(Work& w, const double* covariance, int k, int control, int m) {
  const std::size_t kk = static_cast<std::size_t>(k);
  const std::size_t cc = static_cast<std::size_t>(control);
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
  return u;
}

// Debug lines of one iteration: the loadings, the sizes they imply, the communalities, the
// convergence measures and the new reduced matrix.
void printIteration(ZuJournal* journal, const Work& w, int n, int m, int k, int control, double u, double maxdiff,
                    double maxh2, double diff) {
  JournalLineBuilder lambdaLine;
  lambdaLine.appendInteger(u" %3d: lambda  = {", n);
  for (int a = 0; a < m; ++a) lambdaLine.appendNumber(u" %8g", w.loadings[a]);
  lambdaLine.append(u"}");
  lambdaLine.print(journal);
  JournalLineBuilder sizeLine;
  sizeLine.append(u"      n       = {");
  for (int j = 0; j < k; ++j) {
    double value = u;
    if (j != control) {
      const int p = w.position[j] >= 0 ? w.position[j] : 0;
      value = effectiveSize(u, w.loadings[p]);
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

// Iterated principal factors: the loadings are the leading eigenvector of the reduced matrix scaled
// by the root of its eigenvalue, the communalities their squares, until the largest change of a
// communality (absolute, or relative to the largest) is at most the tolerance. Returns 1 when
// converged within the iteration limit, 0 when not or when the decomposition fails.
int iteratePrincipalFactors(Work& w, int m, int k, int control, double u, ZuJournal* journal) {
  const std::size_t mm = static_cast<std::size_t>(m);
  for (int n = 1;; ++n) {
    std::memcpy(w.eigenInput, w.reduced, packedSize(mm) * sizeof(double));
    const std::int32_t status = SymEigen(m, w.eigenInput, w.eigenvalues, 1, w.eigenvector, w.eigenWork);
    const double theta = w.eigenvalues[0];
    // A failed decomposition leaves no defined eigenpair: the approximation fails.
    if (status > 0 || lessQuiet(theta, 0.0)) return 0;
    const double root = std::sqrt(theta);
    double maxdiff = 0.0;
    double maxh2 = 0.0;
    for (int a = 0; a < m; ++a) {
      w.loadings[a] = root * w.eigenvector[a];
      const double h2 = w.loadings[a] * w.loadings[a];
      const double change = std::fabs(h2 - w.oldH2[a]);
      if (greaterQuiet(change, maxdiff)) maxdiff = change;
      if (greaterQuiet(h2, maxh2)) maxh2 = h2;
      w.newH2[a] = h2;
    }
    const double diff = maxh2 != 0.0 ? maxdiff / maxh2 : maxdiff;
    setReducedDiagonal(w.reduced, w.R, w.newH2, m);
    std::memcpy(w.oldH2, w.newH2, mm * sizeof(double));
    if (journal != nullptr) printIteration(journal, w, n, m, k, control, u, maxdiff, maxh2, diff);
    const bool converged = lessEqualQuiet(maxdiff, kFactorTolerance) || lessEqualQuiet(diff, kFactorTolerance);
    if (n >= kFactorIterationLimit) {
      if (journal != nullptr) printReduced(journal, w.reduced, m);
      return 0;
    }
    if (converged) {
      if (journal != nullptr) printReduced(journal, w.reduced, m);
      return 1;
    }
  }
}

// The effective size of every mean: u for the control, u lambda^2 / (1 - lambda^2) for an included
// mean, missing for a mean not included. Returns 0 when a size is infinite (1 - lambda^2 <= 2^-53)
// or <= 0 (a NaN size does not fail).
int effectiveSizes(const Work& w, int k, int control, double u, double* result) {
  for (int j = 0; j < k; ++j) {
    if (j == control) {
      result[j] = u;
      continue;
    }
    if (w.position[j] < 0) {
      result[j] = missingValue();
      continue;
    }
    const double l2 = w.loadings[w.position[j]] * w.loadings[w.position[j]];
    const double rest = 1.0 - l2;
    const bool infinite = lessEqualQuiet(rest, kFactorEpsilon);
    const double value = infinite ? 0.0 : u * l2 / rest;
    if (infinite || lessEqualQuiet(value, 0.0)) return 0;
    result[j] = value;
  }
  return 1;
}

}  // namespace

double* FactorAnalyticSizes(ZuInstanceHandle* handle, std::int32_t* selection, double** loadingsOut,
                            std::int32_t* loadingCount) {
  if (loadingCount != nullptr) *loadingCount = 0;
  ComparisonState* state = stateOf(handle);
  if (state == nullptr) return nullptr;
  const int k = state->request.k;
  const int c = state->request.control;

  // The cache of the last successful call without a selection.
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
  // The control must have a positive variance (a missing one fails too).
  if (!greaterQuiet(covariance[packedIndex(cc, cc)], 0.0)) return nullptr;

  Work w;
  w.pool = state->instancePool;
  ZuJournal* journal = state->request.debug != 0 ? handle->journal : nullptr;

  // Means of exactly zero variance.
  if (!w.allocateForMeans(kk)) return w.fail(state, true);
  for (int j = 0; j < k; ++j) w.zeroMarks[j] = covariance[packedIndex(static_cast<std::size_t>(j), static_cast<std::size_t>(j))] == 0.0;

  // The unit-length rows of the comparisons with the control, both-sided orientation. With the
  // control inside 0..k-1 and a covariance, they fail only for lack of memory.
  const char sidedness = state->sidednessInUse;
  state->sidednessInUse = kSideBoth;
  std::int32_t rowCount = 0;
  w.factors = BuildComparisonFactors(handle, kTypeControl, &rowCount, covariance, w.pool);
  state->sidednessInUse = sidedness;
  if (w.factors == nullptr) return w.fail(state, true);

  // The included means, in increasing index order.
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
  if (m == 0) return w.fail(state, false);
  if (!w.allocateForFit(static_cast<std::size_t>(m), kk)) return w.fail(state, true);

  // Uncorrelated comparisons have no common factor.
  const double offDiagonal = includedCorrelations(w, m, k, c);
  if (m > 1 && lessQuiet(offDiagonal, kFactorTolerance)) return w.fail(state, false);

  const double u = startingCommunalities(w, covariance, k, c, m);
  setReducedDiagonal(w.reduced, w.R, w.oldH2, m);
  if (journal != nullptr) printReduced(journal, w.reduced, m);
  if (iteratePrincipalFactors(w, m, k, c, u, journal) == 0) return w.fail(state, false);

  // A loading within 1.05e-8 of 1 is withheld.
  bool withheld = false;
  for (int a = 0; a < m; ++a) {
    if (lessQuiet(std::fabs(w.loadings[a] - 1.0), kFactorTolerance)) withheld = true;
  }

  w.result = poolAllocArray<double>(w.pool, kk);
  if (w.result == nullptr) return w.fail(state, true);
  if (effectiveSizes(w, k, c, u, w.result) == 0) return w.fail(state, false);
  if (journal != nullptr) {
    JournalLineBuilder line;
    line.append(u" n = {");
    for (int j = 0; j < k; ++j) line.appendNumber(u" %8g", w.result[j]);
    line.print(journal);
  }
  // Means of zero variance get size 0.
  for (int j = 0; j < k; ++j) {
    if (w.zeroMarks[j] != 0) {
      w.result[j] = 0.0;
      state->zeroVarianceMet = 1;
    }
  }

  // Hand out the result and the loadings; withheld loadings, and uncached ones nobody receives,
  // go back.
  w.releaseWork();
  if (selection == nullptr) {
    state->faSizesCache = w.result;
    state->faLoadingsCache = withheld ? nullptr : w.loadings;
  }
  if (!withheld && loadingsOut != nullptr) {
    *loadingsOut = w.loadings;
    if (loadingCount != nullptr) *loadingCount = m;
  } else if (withheld || selection != nullptr) {
    poolFree(w.pool, w.loadings);
  }
  return w.result;
}

}  // namespace zu
