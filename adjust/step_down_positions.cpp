// Per-position p-values of the step-down engine, one family of methods per function; see
// step_down_engine.h for the formulas. Each position j tests the comparison of its step with the
// statistic t_j and that comparison's degrees of freedom nu_j, over the g_j members of its row.
#include <cmath>
#include <cstddef>

#include "adjust/comparison_loop.h"
#include "adjust/step_down_engine.h"
#include "dist/f_t.h"
#include "dist/group_range_max.h"
#include "dist/one_factor_max.h"
#include "frame/host_access.h"
#include "linalg/svd.h"
#include "methods/comparison_factors.h"
#include "methods/compute_q.h"
#include "methods/factor_analytic_sizes.h"
#include "stepdown/ordering.h"
#include "zuvarta/common.h"

namespace zu::detail {
namespace {

// Singular values above this count towards the rank of a position's contrast rows (as for the
// Scheffe rank of the selected comparisons in Compute).
constexpr double kRankTolerance = 2e-08;
constexpr double kSqrt2 = 1.4142135623730951;
// Distinct group shapes remembered per step by the exact all-pairs positions.
constexpr std::int32_t kShapeCache = 128;

struct Positions {
  ZuInstanceHandle* handle;
  ComparisonState* state;
  StepDownRecord* record;
  std::int32_t n;
  std::int32_t m;
  bool twoSided;

  const std::int32_t* row(std::int32_t j) const {
    return record->membership + static_cast<std::size_t>(j) * static_cast<std::size_t>(m);
  }
  std::int32_t members(std::int32_t j) const {
    std::int32_t g = 0;
    for (std::int32_t s = 0; s < m; ++s) g += row(j)[s] != 0 ? 1 : 0;
    return g;
  }
  std::int32_t comparison(std::int32_t j) const { return record->comparisonOfStep[record->stepOfPosition[j]]; }
  double statistic(std::int32_t j) const { return record->positionStatistics[j]; }
  double df(std::int32_t j) const { return ComparisonDf(*state, comparison(j)); }
  // A one-sided statistic below 0 lies below every critical value of the methods that take the
  // maximum of absolute values or of a quadratic form: its probability is 0.
  bool negativeOneSided(std::int32_t j) const { return !twoSided && lessQuiet(statistic(j), 0.0); }
};

double complement(double P) { return std::isnan(P) ? missingValue() : 1.0 - P; }

// 1 - P for a statistic beyond every critical value (infinite, or so large that its square would
// overflow): P = 1 above, 0 below.
bool infiniteStatistic(double t, double* p) {
  if (!(std::fabs(t) > kHugeStatistic)) return false;
  *p = t > 0.0 ? 0.0 : 1.0;
  return true;
}

// -2: 1 - H^g, computed as -expm1(g log1p(-(1 - H))) so that small values keep their digits.
void sidak(const Positions& P) {
  for (std::int32_t j = 0; j < P.n; ++j) {
    const double H = SingleProbability(*P.state, P.statistic(j), P.df(j));
    double p = missingValue();
    if (!std::isnan(H)) {
      const double g = P.members(j);
      if (H >= 1.0) {
        p = 0.0;
      } else if (H <= 0.0) {
        p = 1.0;
      } else {
        p = -std::expm1(g * std::log1p(-(1.0 - H)));
      }
    }
    P.record->positionP[j] = p;
  }
}

// -6: 1 - H.
void unadjusted(const Positions& P) {
  for (std::int32_t j = 0; j < P.n; ++j) {
    P.record->positionP[j] = complement(SingleProbability(*P.state, P.statistic(j), P.df(j)));
  }
}

// -3: the maximum modulus of g independent t variates.
void maxModulus(const Positions& P) {
  for (std::int32_t j = 0; j < P.n; ++j) {
    double p = missingValue();
    const double t = P.statistic(j);
    if (P.negativeOneSided(j)) {
      p = 1.0;
    } else if (!infiniteStatistic(t, &p)) {
      double cp = missingValue();
      if (IndependentMax(false, t, P.df(j), P.members(j), cp) == 0) p = complement(cp);
    }
    P.record->positionP[j] = p;
  }
}

// -4: 1 - F(t^2/r; r, nu), r the number of singular values above 2e-8 of the contrast rows of the
// members: the working contrast matrix for single means, otherwise the comparison factors of the
// type (unit rows, so the tolerance is relative to the rows' length). Returns false when memory
// ran out.
bool scheffe(const Positions& P) {
  ComparisonState* state = P.state;
  ZuPool* pool = state->workPool;
  const bool single = FamilyType(*state) == kTypeSingleMean;
  const double* rows = nullptr;
  double* factors = nullptr;
  std::int32_t columns = 0;
  if (single) {
    rows = state->workingContrast;
    columns = state->hypothesisColumnsInUse;
  } else {
    std::int32_t count = 0;
    factors = BuildComparisonFactors(P.handle, state->typeInUse, &count, nullptr, pool);
    if (factors == nullptr || count != P.m) {
      poolFree(pool, factors);
      state->memoryExhausted = 1;
      return false;
    }
    rows = factors;
    columns = state->request.k;
  }
  const std::size_t width = columns > 0 ? static_cast<std::size_t>(columns) : 0;
  double* A = nullptr;
  double* V = nullptr;
  double* w = nullptr;
  double* e = nullptr;
  auto release = [&] {
    poolFree(pool, A);
    poolFree(pool, V);
    poolFree(pool, w);
    poolFree(pool, e);
    poolFree(pool, factors);
  };
  if (rows != nullptr && width > 0) {
    A = poolAllocArray<double>(pool, static_cast<std::size_t>(P.m) * width);
    V = poolAllocArray<double>(pool, width * width);
    w = poolAllocArray<double>(pool, width);
    e = poolAllocArray<double>(pool, width);
    if (A == nullptr || V == nullptr || w == nullptr || e == nullptr) {
      release();
      state->memoryExhausted = 1;
      return false;
    }
  }
  for (std::int32_t j = 0; j < P.n; ++j) {
    std::int32_t r = 0;
    if (A != nullptr) {
      std::int32_t count = 0;
      for (std::int32_t s = 0; s < P.m; ++s) {
        if (P.row(j)[s] == 0) continue;
        const double* source = rows + static_cast<std::size_t>(P.record->comparisonOfStep[s]) * width;
        for (std::size_t c = 0; c < width; ++c) A[static_cast<std::size_t>(count) * width + c] = source[c];
        ++count;
      }
      if (count > 0) {
        // A failed convergence leaves the values unsorted but still counted.
        (void)SingularValueDecomposition(count, columns, A, V, w, e);
        for (std::size_t c = 0; c < width; ++c) r += greaterQuiet(w[c], kRankTolerance) ? 1 : 0;
      }
    }
    if (P.record->setRanks != nullptr) P.record->setRanks[j] = r;
    const double t = P.statistic(j);
    double p = missingValue();
    if (P.negativeOneSided(j)) {
      p = 1.0;
    } else if (r > 0 && !infiniteStatistic(t, &p)) {
      p = complement(fCumulative(t * t / r, r, P.df(j)));
    }
    P.record->positionP[j] = p;
  }
  release();
  return true;
}

// Union-find over the means, path halving.
std::int32_t findRoot(std::int32_t* parent, std::int32_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

// 0, all pairs: the means whose equality the members assert fall into groups (closed
// transitively, labelled 1, 2, ... in order of each group's lowest mean); under the position's
// hypotheses the statistic is the largest studentized range within a group, so
// P = P(max over groups of range_g / s <= sqrt(2) |t|). Positions of one step with the same group
// sizes share the value. Returns false when memory ran out.
bool groupRanges(const Positions& P) {
  ComparisonState* state = P.state;
  ZuPool* pool = state->workPool;
  const std::int32_t k = state->request.k;
  const std::size_t kk = static_cast<std::size_t>(k);
  auto* pairs = poolAllocArray<std::int32_t>(pool, 2 * static_cast<std::size_t>(P.m));
  auto* parent = poolAllocArray<std::int32_t>(pool, kk);
  auto* labels = poolAllocArray<std::int32_t>(pool, kk);
  auto* sizes = poolAllocArray<std::int32_t>(pool, kk);
  auto* groupSizes = poolAllocArray<double>(pool, kk);
  auto* multiplicities = poolAllocArray<double>(pool, kk);
  auto* cacheShapes = poolAllocArray<std::int32_t>(pool, kk * static_cast<std::size_t>(kShapeCache));
  auto* cacheValues = poolAllocArray<double>(pool, static_cast<std::size_t>(kShapeCache));
  void* blocks[] = {pairs, parent, labels, sizes, groupSizes, multiplicities, cacheShapes, cacheValues};
  auto release = [&] {
    for (void* b : blocks) poolFree(pool, b);
  };
  for (void* b : blocks) {
    if (b == nullptr) {
      release();
      state->memoryExhausted = 1;
      return false;
    }
  }
  for (std::int32_t s = 0; s < P.m; ++s) {
    std::int32_t a = -1;
    std::int32_t b = -1;
    ComparisonMeans(state, P.record->comparisonOfStep[s], &a, &b);
    pairs[2 * s] = a;
    pairs[2 * s + 1] = b;
  }
  std::int32_t cached = 0;
  std::int32_t cachedStep = -1;
  for (std::int32_t j = 0; j < P.n; ++j) {
    for (std::int32_t i = 0; i < k; ++i) {
      parent[i] = i;
      labels[i] = 0;
      sizes[i] = 0;
    }
    for (std::int32_t s = 0; s < P.m; ++s) {
      if (P.row(j)[s] == 0 || pairs[2 * s] < 0 || pairs[2 * s + 1] < 0) continue;
      const std::int32_t ra = findRoot(parent, pairs[2 * s]);
      const std::int32_t rb = findRoot(parent, pairs[2 * s + 1]);
      if (ra != rb) parent[ra > rb ? ra : rb] = ra < rb ? ra : rb;
    }
    // Labels in order of the lowest mean of each group: the root is the group's lowest mean.
    std::int32_t groups = 0;
    for (std::int32_t i = 0; i < k; ++i) {
      const std::int32_t root = findRoot(parent, i);
      if (root == i) labels[i] = ++groups;
      labels[i] = labels[root];
      ++sizes[labels[i] - 1];
    }
    if (P.record->groupLabels != nullptr) {
      std::int32_t* out = P.record->groupLabels + static_cast<std::size_t>(j) * kk;
      for (std::int32_t i = 0; i < k; ++i) out[i] = labels[i];
    }
    // The shape: group sizes in decreasing order (sizes[groups..k-1] are 0).
    for (std::int32_t a = 1; a < groups; ++a) {
      for (std::int32_t b = a; b > 0 && sizes[b] > sizes[b - 1]; --b) {
        const std::int32_t held = sizes[b];
        sizes[b] = sizes[b - 1];
        sizes[b - 1] = held;
      }
    }
    const std::int32_t step = P.record->stepOfPosition[j];
    if (step != cachedStep) {
      cachedStep = step;
      cached = 0;
    }
    double p = missingValue();
    bool found = false;
    for (std::int32_t c = 0; c < cached && !found; ++c) {
      const std::int32_t* shape = cacheShapes + static_cast<std::size_t>(c) * kk;
      bool same = true;
      for (std::int32_t i = 0; i < k && same; ++i) same = shape[i] == sizes[i];
      if (same) {
        p = cacheValues[c];
        found = true;
      }
    }
    if (!found) {
      const double t = P.statistic(j);
      if (!infiniteStatistic(t, &p)) {
        std::int32_t kinds = 0;
        for (std::int32_t g = 0; g < groups; ++g) {
          if (kinds > 0 && groupSizes[kinds - 1] == sizes[g]) {
            multiplicities[kinds - 1] += 1.0;
          } else {
            groupSizes[kinds] = sizes[g];
            multiplicities[kinds] = 1.0;
            ++kinds;
          }
        }
        const double nu = P.df(j);
        GroupRangeMaxRecord range{};
        range.requestFlags = kRequestProbability;
        range.criticalValue = kSqrt2 * std::fabs(t);
        range.probability = missingValue();
        range.nu = InfiniteDf(nu) ? missingValue() : nu;
        range.groups = kinds;
        range.groupSizes = groupSizes;
        range.multiplicities = multiplicities;
        if (groupRangeMaxDistribution(&range) == 0) p = complement(range.probability);
      }
      if (cached < kShapeCache) {
        std::int32_t* shape = cacheShapes + static_cast<std::size_t>(cached) * kk;
        for (std::int32_t i = 0; i < k; ++i) shape[i] = sizes[i];
        cacheValues[cached++] = p;
      }
    }
    P.record->positionP[j] = p;
  }
  release();
  return true;
}

// Whether the comparisons of the selected means with the control are uncorrelated: the sum over
// pairs of |corr(y_c - y_a, y_c - y_b)| is below the tolerance under which the factor-analytic
// approximation finds no common factor. A single comparison is uncorrelated with nothing.
bool comparisonsUncorrelated(const ComparisonState& state, const std::int32_t* mask) {
  const std::int32_t k = state.request.k;
  const std::int32_t control = state.request.control;
  const double* V = state.request.covariance;
  auto cov = [&](std::int32_t i, std::int32_t j) {
    return V[packedIndex(static_cast<std::size_t>(i), static_cast<std::size_t>(j))];
  };
  auto covariance = [&](std::int32_t a, std::int32_t b) {
    return cov(control, control) - cov(control, a) - cov(control, b) + cov(a, b);
  };
  double sum = 0.0;
  for (std::int32_t a = 0; a < k; ++a) {
    if (mask[a] == 0 || a == control) continue;
    const double va = covariance(a, a);
    if (!greaterQuiet(va, 0.0)) return false;
    for (std::int32_t b = 0; b < a; ++b) {
      if (mask[b] == 0 || b == control) continue;
      const double vb = covariance(b, b);
      if (!greaterQuiet(vb, 0.0)) return false;
      sum += std::fabs(covariance(a, b)) / std::sqrt(va * vb);
    }
  }
  return lessQuiet(sum, kFactorTolerance);
}

// 0, comparisons with a control (plain layout, position l tests step l): the one-factor maximum
// of the comparisons of the means still in the family (every mean but the control, less those of
// the earlier steps), with the loadings of the factor-analytic approximation for those means, or
// sqrt(n_i / (n_i + n_control)) from its effective sizes; when the approximation fails only
// because the comparisons are uncorrelated, the independent maximum of their t variates. Other
// failures leave the position missing. Returns false when memory ran out.
bool controlMaximum(const Positions& P) {
  ComparisonState* state = P.state;
  ZuPool* instancePool = state->instancePool;
  ZuPool* pool = state->workPool;
  const std::int32_t k = state->request.k;
  const std::int32_t control = state->request.control;
  auto* mask = poolAllocArray<std::int32_t>(pool, static_cast<std::size_t>(k));
  auto* lambda = poolAllocArray<double>(pool, 3 * static_cast<std::size_t>(k));
  auto* weights = poolAllocArray<double>(pool, static_cast<std::size_t>(k));
  if (mask == nullptr || lambda == nullptr || weights == nullptr) {
    poolFree(pool, mask);
    poolFree(pool, lambda);
    poolFree(pool, weights);
    state->memoryExhausted = 1;
    return false;
  }
  for (std::int32_t i = 0; i < k; ++i) mask[i] = i != control ? 1 : 0;
  bool ok = true;
  for (std::int32_t l = 0; l < P.n && ok; ++l) {
    const double t = P.statistic(l);
    const double nu = P.df(l);
    std::int32_t selected = 0;
    for (std::int32_t i = 0; i < k; ++i) selected += mask[i] != 0 ? 1 : 0;
    double* loadings = nullptr;
    std::int32_t loadingCount = 0;
    double* sizes = selected > 0 ? FactorAnalyticSizes(P.handle, mask, &loadings, &loadingCount) : nullptr;
    double cp = missingValue();
    enum class Form { kNone, kIndependent, kOneFactor } form = Form::kNone;
    if (sizes == nullptr) {
      if (state->memoryExhausted != 0) {
        ok = false;
      } else if (selected > 0 && comparisonsUncorrelated(*state, mask)) {
        form = Form::kIndependent;
      }
    } else if (selected > 0 && greaterQuiet(sizes[control], 0.0)) {
      std::int32_t count = 0;
      if (loadings != nullptr && loadingCount == selected) {
        for (std::int32_t i = 0; i < selected; ++i) lambda[count++] = std::fabs(loadings[i]);
      } else {
        const double nc = sizes[control];
        for (std::int32_t i = 0; i < k; ++i) {
          if (mask[i] == 0 || i == control) continue;
          const double ni = sizes[i];
          lambda[count++] = ni == 0.0 ? 0.0 : std::sqrt(ni / (ni + nc));
        }
      }
      SortDescending(lambda, count, static_cast<std::int32_t*>(nullptr));
      form = lessQuiet(lambda[0], kIndependentLoading) ? Form::kIndependent : Form::kOneFactor;
      if (form == Form::kOneFactor) {
        for (std::int32_t i = 0; i < count; ++i) weights[i] = 1.0;
        double p = 0.0;
        if (infiniteStatistic(t, &p)) {
          cp = 1.0 - p;
        } else if (OneFactorMax(false, P.twoSided ? kTwoSided : kOneSided, t, nu, count, lambda, weights, cp) != 0) {
          cp = missingValue();
        }
      }
    }
    poolFree(instancePool, sizes);
    poolFree(instancePool, loadings);
    if (form == Form::kIndependent) {
      if (P.negativeOneSided(l)) {
        cp = 0.0;
      } else if (std::fabs(t) > kHugeStatistic) {
        cp = 1.0;
      } else if (IndependentMax(false, t, nu, selected, cp) != 0) {
        cp = missingValue();
      }
    }
    P.record->positionP[l] = complement(cp);
    // The mean tested at this position leaves the family.
    const std::int32_t c = P.comparison(l);
    const std::int32_t mean = c < control ? c : c + 1;
    if (mean >= 0 && mean < k) mask[mean] = 0;
  }
  poolFree(pool, mask);
  poolFree(pool, lambda);
  poolFree(pool, weights);
  return ok;
}

}  // namespace

bool PositionProbabilities(ZuInstanceHandle* handle, StepDownRecord* record) {
  ComparisonState* state = stateOf(handle);
  Positions P{handle, state, record, record->positionCount, state->comparisonCount,
              state->sidednessInUse == kSideBoth};
  const std::int32_t type = FamilyType(*state);
  switch (state->request.method) {
    case kMethodBonferroni:
      for (std::int32_t j = 0; j < P.n; ++j) record->positionP[j] = record->bonferroniValues[j];
      return true;
    case kMethodSidak:
      sidak(P);
      return true;
    case kMethodMaxModulus:
      maxModulus(P);
      return true;
    case kMethodScheffe:
      return scheffe(P);
    case kMethodUnadjusted:
      unadjusted(P);
      return true;
    case kMethodExact:
      if (type == kTypeAllPairs) return groupRanges(P);
      if (type == kTypeControl) return controlMaximum(P);
      break;
    default:
      break;
  }
  // No per-position p-values: the exact method of mean deviations and single means, simulation.
  poolFree(state->workPool, record->positionP);
  record->positionP = nullptr;
  return true;
}

}  // namespace zu::detail
