// The studentized range distribution (Tukey's all-pairwise comparisons).
//
// Infinite nu, equal scales: with X_(1) the smallest of k standard normals at x, the range is at
// most c when the other k - 1 lie in (x, x + c], so
//   P(c) = k int phi(x) [Phi(x + c) - Phi(x)]^(k-1) dx
// (Hartley, Biometrika 33 (1944) 173-180; Harter, Ann. Math. Statist. 31 (1960) 1122-1147).
// Unequal scales sigma_j (m_j means each), u = sigma_1, y = u x:
//   P(c) = u sum_j m_j/sigma_j int phi(u x/sigma_j) G_j^(m_j - 1) prod_{i != j} G_i^m_i dx,
//   G_i = Phi((u x + c)/sigma_i) - Phi(u x/sigma_i),
// summed on the log scale (L_i = log G_i, T = sum m_i L_i). Finite nu: Gamma(nu/2) mixing of the
// infinite-nu probability at c sqrt(X/(nu/2)).
//
// Evaluation cost. The trapezoid nodes of the infinite-nu integral are dyadic points 1 + j 2^-l
// whatever c (and k) is, so phi(x) and the distribution-function term of the lower end x are the
// same in every integral: each secant step of a critical value, each Gamma node of the finite-nu
// mixture, each comparison of a family and each later request. One process-wide, immutable table
// keeps them (dist/range_line_integral, filled on first use); the node then costs one erfc for
// the upper end and the power D^(k-1) by repeated squaring. The cached values are computed exactly
// as normalCdfDifference would compute them, so the results are bit-identical to the uncached
// evaluation. Most nodes lie where k D^(k-1) is below the floor 1e-10 (far left,
// where x + c is small, and right of the mode); since D <= min(Phi(x + c), Phi(-x)), a request-local
// edge a* with k Phi(a*)^(k-1) = 1e-10/2 identifies them without the erfc and the power.
// Equal scales: the integral is evaluated a halving level at a time, eight integrals at once (the
// chi mixture hands its nodes over a panel at a time: conditionalProbabilities), by
// equalScaleLineIntegrals, bit for bit as trapezoidIntegrate; widths it does not serve go to
// trapezoidIntegrate, which takes the nodes a panel at a time (equalScalePanel: the upper ends'
// erfc four at a time in vector code, dist/normal_panel), bit for bit as one node at a time
// (tests/maxdist/range_panel_test.cpp, range_line_integral_test.cpp).
//
// Accuracy (tests/maxdist/range_test.cpp, test output "range vs mpmath" and "range-u vs mpmath"):
// probabilities within 1e-8 absolute of mpmath (data/reference/maxdist_reference.csv and
// range_mpmath.csv) for k = 2..100, nu = 1..1e6 and infinite, equal and unequal scales; 2e-8 at
// 102 <= nu < 1000, the limit of the 7-node Gauss-Laguerre mixing there (1.4e-8 measured at
// nu = 120, k = 100). Critical values within the root finder's tolerance (|P(c) - p| <= 1e-5 p,
// or a last secant step below 1e-5 relative in c). Every upper 5 % and 1 % point of Harter's
// table (Ann. Math. Statist. 31 (1960), data/reference/range_published.csv) is reproduced to
// within a unit of its last printed digit.
#include "dist/studentized_range.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "dist/elementary.h"
#include "dist/gamma.h"
#include "dist/integrate.h"
#include "dist/max_statistic_request.h"
#include "dist/normal.h"
#include "dist/normal_panel.h"
#include "dist/one_factor_max.h"
#include "dist/precise_probability.h"
#include "dist/range_line_integral.h"
#include "dist/root_find.h"
#include "zuvarta/common.h"
#include "zuvarta/numeric.h"

namespace zu {
namespace {

constexpr double kInvSqrt2Pi = 0.3989422804014327;
constexpr double kInvSqrt2 = 0.7071067811865476;
constexpr double kTaylorWidth = 1e-4;  // normalCdfDifference's Taylor branch below this width

// Phi(x) for x <= 0 and 1 - Phi(x) for x >= 0, bit for bit as normalCdf computes them:
// erfc(|x|/sqrt2)/2, the halving as a multiplication by 0.5 (exact, as ldexp(v, -1) is).
inline double lowerTail(double x) { return 0.5 * erfc(-x * kInvSqrt2); }  // Phi(x), x <= 0
inline double upperTail(double x) { return 0.5 * erfc(x * kInvSqrt2); }   // Phi(-x), x >= 0
// Phi(x) for x > 0: (1 + erf(x/sqrt2))/2.
inline double upperCdf(double x) { return 0.5 * (1.0 + erf(x * kInvSqrt2)); }

// Request-local part of the node bookkeeping: the floor edge, which depends on k. The node
// values phi(x) and the lower end's term come from the shared table (rangeNodeValues).
struct NodeCache {
  // Floor edge a*: k Phi(a*)^(k-1) = 1e-10/2. Since D <= min(Phi(x + c), Phi(-x)), every node
  // with x + c <= a* or x >= -a* has k D^(k-1) <= 1e-10/2 and takes the floor 1e-10 (the factor
  // 2 covers the rounding of D, relative 1e-13 at most, many times over), so its erfc and power
  // need not be computed. -infinity when no node can reach the floor (k = 1).
  double floorEdge;
};

struct RangeIntegral {
  const StudentizedRangeRecord* record;
  NodeCache* cache;  // may be null
  double c;          // the (scaled) critical value of this integral
};

// Equal scales: phi(x) max(k D^(k-1), 1e-10), D = Phi(x + c) - Phi(x).
int equalScaleIntegrand(double x, void* user, double* out) {
  const RangeIntegral& g = *static_cast<const RangeIntegral*>(user);
  const double c = g.c;
  const int k = g.record->k;
  const double a = x + c;
  double d;
  double density;
  if (std::fabs(a - x) < kTaylorWidth) {  // the Taylor branch of normalCdfDifference
    d = normalCdfDifference(a, x, c);
    density = kInvSqrt2Pi * moduleExp(-(0.5 * (x * x)));
  } else {
    const RangeNodeValues v = rangeNodeValues(x);
    density = v.density;
    if (g.cache != nullptr && (a <= g.cache->floorEdge || x >= -g.cache->floorEdge)) {
      *out = density * 1e-10;
      return 0;
    }
    // normalCdfDifference(a, x, c): both ends positive -> upper tails, else lower.
    d = (a > 0.0 && x > 0.0) ? v.lowerTerm - upperTail(a) : (a > 0.0 ? upperCdf(a) : lowerTail(a)) - v.lowerTerm;
  }
  double h = k * powInt(d, k - 1);
  if (!(h > 1e-10)) h = 1e-10;
  *out = density * h;
  return 0;
}

// x[i] = powInt(x[i], n) for i < m, two values at a time (the same products lane by lane); x has
// room for m rounded up to even.
void powIntPairs(double* x, int m, long long n) {
  using Pair = double __attribute__((vector_size(16)));
  if (m % 2 != 0) x[m] = 1.0;
  for (int j = 0; j < m; j += 2) {
    Pair base, result = {1.0, 1.0};
    std::memcpy(&base, x + j, sizeof base);
    for (long long e = n; e > 0;) {
      if (e & 1) result *= base;
      e >>= 1;
      if (e > 0) base *= base;
    }
    std::memcpy(x + j, &result, sizeof result);
  }
}

// equalScaleIntegrand for a panel of nodes, bit for bit: the nodes whose upper end needs Cody's
// erfc in its covered range (most of those not in the floor) have it evaluated together by
// erfcLargePanel; every other node (Taylor branch, argument outside that range) goes through
// equalScaleIntegrand itself. In every branch D takes erfc(|a|/sqrt2) = E as
//   both ends positive: Phi(-x) - E/2;   a > 0 >= x: (1 + (1 - E))/2 - Phi(x);   a <= 0: E/2 - Phi(x),
// the forms upperTail, upperCdf and lowerTail reduce to for a covered argument.
int equalScalePanel(const double* xs, int n, void* user, double* out) {
  const RangeIntegral& g = *static_cast<const RangeIntegral*>(user);
  if (g.cache == nullptr || n > kIntegrandPanelSize) return 1;
  const double c = g.c;
  const int k = g.record->k;
  int lane[kIntegrandPanelSize];
  int form[kIntegrandPanelSize];
  double t[kIntegrandPanelSize], lowerTerm[kIntegrandPanelSize], density[kIntegrandPanelSize];
  int m = 0;
  for (int i = 0; i < n; ++i) {
    const double x = xs[i];
    const double a = x + c;
    if (std::fabs(a - x) < kTaylorWidth) {
      equalScaleIntegrand(x, user, out + i);
      continue;
    }
    const RangeNodeValues v = rangeNodeValues(x);
    if (a <= g.cache->floorEdge || x >= -g.cache->floorEdge) {
      out[i] = v.density * 1e-10;
      continue;
    }
    const double ta = std::fabs(a) * kInvSqrt2;
    if (!erfcPanelCovers(ta)) {
      equalScaleIntegrand(x, user, out + i);
      continue;
    }
    lane[m] = i;
    form[m] = a > 0.0 ? (x > 0.0 ? 0 : 1) : 2;
    t[m] = ta;
    lowerTerm[m] = v.lowerTerm;
    density[m] = v.density;
    ++m;
  }
  if (m == 0) return 0;
  double e[kIntegrandPanelSize];
  erfcLargePanel(t, m, e);
  double power[kIntegrandPanelSize + 1];
  for (int j = 0; j < m; ++j) {
    power[j] = form[j] == 0 ? lowerTerm[j] - 0.5 * e[j]
                            : (form[j] == 1 ? 0.5 * (1.0 + (1.0 - e[j])) : 0.5 * e[j]) - lowerTerm[j];
  }
  powIntPairs(power, m, k - 1);
  for (int j = 0; j < m; ++j) {
    double h = k * power[j];
    if (!(h > 1e-10)) h = 1e-10;
    out[lane[j]] = density[j] * h;
  }
  return 0;
}

// Unequal scales (see the file header); workspace holds L_i.
int unequalScaleIntegrand(double x, void* user, double* out) {
  const RangeIntegral& g = *static_cast<const RangeIntegral*>(user);
  const StudentizedRangeRecord& r = *g.record;
  const int k = r.k;
  const double c = g.c;
  const double u = r.firstScale;
  const double ux = u * x;
  const double halfSquare = 0.5 * (ux * ux);
  const double last = r.scales[k - 1];
  if (moduleExp(-halfSquare / (last * last)) * k / last < 1e-12) {
    *out = 0.0;
    return 0;
  }
  double* logG = r.workspace;
  double total = 0.0;
  int zeroAt = -1;
  for (int i = 0; i < k; ++i) {
    const double s = r.scales[i];
    const double lower = ux / s;
    const double gi = normalCdfDifference((ux + c) / s, lower, c / s);
    double li;
    if (gi > 0.0) {
      li = std::log(gi);
    } else {
      li = kLogSmallestNormal;
      zeroAt = i;
    }
    logG[i] = li;
    total += r.multiplicities[i] * li;
  }
  double sum = 0.0;
  if (zeroAt >= 0) {
    const double s = r.scales[zeroAt];
    sum = moduleExp(total - halfSquare / (s * s)) * r.multiplicities[zeroAt] / s;
  } else {
    for (int j = 0; j < k; ++j) {
      const double s = r.scales[j];
      sum += moduleExp(total - logG[j] - halfSquare / (s * s)) * r.multiplicities[j] / s;
    }
  }
  *out = kInvSqrt2Pi * u * sum;
  return 0;
}

// Infinite-nu probability at the scaled critical value a (clamped).
// Under a precise evaluation scope: the equal-scale integral, or an unequal-scale one whose scales
// are all equal (the range of sum m_j means at a/sigma, as a group of the group-range family is
// passed in), by the precise rule. Returns -1 when the record has distinct scales (the default
// integrand then serves).
int preciseInfinite(const StudentizedRangeRecord& r, double a, double* p) {
  double k = r.k, c = a;
  if (r.unequalScales) {
    k = 0.0;
    for (int i = 0; i < r.k; ++i) {
      if (r.scales[i] != r.scales[0]) return -1;
      k += r.multiplicities[i];
    }
    c = a / r.scales[0];
    if (!(k >= 1.0)) return -1;
  }
  double value = 0.0;
  if (preciseRangeInfinite(k, c, &value) != 0) return 1;
  *p = clampProbability(value);
  return 0;
}

// The infinite-nu integral at the scaled critical value a by trapezoidIntegrate, node by node (a
// panel at a time for equal scales).
int nodeByNodeIntegral(StudentizedRangeRecord& r, NodeCache* cache, double a, double* value) {
  RangeIntegral g{&r, cache, a};
  TrapezoidRequest t{};
  t.tolerance = 1e-10;
  t.x0 = 1.0;
  t.step = 1.0;
  t.halvings = 12;
  t.map = kMapLine;
  t.testMode = 0;
  t.strict = 1;
  t.user = &g;
  t.integrand = r.unequalScales ? unequalScaleIntegrand : equalScaleIntegrand;
  t.panel = (r.unequalScales || cache == nullptr) ? nullptr : equalScalePanel;
  t.toleranceKey = kToleranceKeyThreeQuarters;
  return trapezoidIntegrate(&t, value);
}

int infiniteProbability(StudentizedRangeRecord& r, NodeCache* cache, bool precise, double a, double* p) {
  if (std::isnan(a) || a < 0.0) return 1;
  r.scaledCritical = a;
  if (precise) {
    const int status = preciseInfinite(r, a, p);
    if (status >= 0) return status;
  }
  // Equal scales: the whole integral a level at a time, the same bits (dist/range_line_integral.h).
  double value = 0.0;
  if (!r.unequalScales && cache != nullptr && equalScaleLineIntegral(r.k, a, cache->floorEdge, &value) == 0) {
    *p = clampProbability(value);
    return 0;
  }
  if (nodeByNodeIntegral(r, cache, a, &value) != 0) return 1;
  *p = clampProbability(value);
  return 0;
}

struct Request {
  StudentizedRangeRecord* record;
  NodeCache* cache;
  bool precise;  // a PreciseEvaluationScope is open: read once per request, not per Gamma node
};

int conditionalProbability(double a, void* user, double* p) {
  Request& q = *static_cast<Request*>(user);
  return infiniteProbability(*q.record, q.cache, q.precise, a, p);
}

// conditionalProbability at a panel of scaled critical values: the equal-scale integrals a batch
// at a time (equalScaleLineIntegrals), those it declines node by node. Declines (status 1) under a
// precise evaluation, for unequal scales and wherever conditionalProbability could fail.
int conditionalProbabilities(const double* a, int n, void* user, double* p) {
  Request& q = *static_cast<Request*>(user);
  StudentizedRangeRecord& r = *q.record;
  if (q.precise || r.unequalScales || q.cache == nullptr || n > kIntegrandPanelSize) return 1;
  for (int i = 0; i < n; ++i) {
    if (std::isnan(a[i]) || a[i] < 0.0) return 1;
  }
  double values[kIntegrandPanelSize];
  int status[kIntegrandPanelSize];
  equalScaleLineIntegrals(r.k, a, n, q.cache->floorEdge, values, status);
  for (int i = 0; i < n; ++i) {
    if (status[i] != 0 && nodeByNodeIntegral(r, q.cache, a[i], &values[i]) != 0) return 1;
    p[i] = clampProbability(values[i]);
  }
  if (n > 0) r.scaledCritical = a[n - 1];
  return 0;
}

int probabilityAt(Request& q) {
  StudentizedRangeRecord& r = *q.record;
  const double c = r.criticalValue;
  if (std::isnan(c) || c < 0.0) return 1;
  double p = 0.0;
  if (r.infinite) {
    if (infiniteProbability(r, q.cache, q.precise, c, &p) != 0) return 1;
    r.probability = p;
    return 0;
  }
  r.criticalOverSqrtHalfNu = c * r.invSqrtHalfNu;
  if (q.precise) {
    if (preciseGammaMixture(r.nu, c, conditionalProbability, &q, &p) != 0) return 1;
  } else {
    StudentizedMixture mixture = rangeMixing(r, c, conditionalProbability, &q);
    mixture.conditionalPanel = conditionalProbabilities;
    if (studentizedMixtureProbability(mixture, &p) != 0) return 1;
  }
  r.probability = clampProbability(p);
  return 0;
}

int initialise(StudentizedRangeRecord& r) {
  if (r.k < 1) return 1;
  r.infinite = isInfiniteDegreesOfFreedom(r.nu) ? 1 : 0;
  r.unequalScales = 0;
  if (r.infinite) {
    if (r.scales != nullptr) {
      if (r.multiplicities == nullptr || r.workspace == nullptr) return 1;
      for (int i = 0; i < r.k; ++i) {
        const double s = r.scales[i];
        const double m = r.multiplicities[i];
        if (std::isnan(s) || !(s > 0.0) || !(s < 1e150)) return 1;
        if (std::isnan(m) || !(m >= 0.0) || !(m < 1e15)) return 1;
      }
      r.unequalScales = 1;
      r.firstScale = r.scales[0];
    }
  } else {
    if (!(r.nu > 0.0) || r.scales != nullptr || r.multiplicities != nullptr) return 1;
    setMixingConstants(r);
  }
  r.state |= kStateInitialised;
  return 0;
}

int startCallback(RootFindRequest* q) {
  const StudentizedRangeRecord& r = *static_cast<Request*>(q->distribution)->record;
  q->x0 = 2.0 * normalQuantile(0.5 + 0.5 * modulePow(r.savedTarget, 1.0 / r.k));
  q->upFactor = 1.2;
  q->downFactor = 0.9;
  return 0;
}

// The node bookkeeping of one probability or critical-value request (its floor edge); null for
// unequal scales, whose integrand does not use the node table.
NodeCache* prepareCache(const StudentizedRangeRecord& r, NodeCache& cache) {
  if (r.unequalScales) return nullptr;
  cache.floorEdge = rangeFloorEdge(r.k);
  return &cache;
}

int evaluateCallback(RootFindRequest* q) {
  Request& request = *static_cast<Request*>(q->distribution);
  request.record->criticalValue = q->trial;
  return probabilityAt(request);
}

}  // namespace

int studentizedRangeIntegrandValues(int k, double c, const double* x, int n, bool panel, double* out) {
  if (k < 1 || std::isnan(c) || c < 0.0 || n < 0 || n > kIntegrandPanelSize || x == nullptr || out == nullptr)
    return 1;
  StudentizedRangeRecord r{};
  r.k = k;
  NodeCache cache{rangeFloorEdge(k)};
  RangeIntegral g{&r, &cache, c};
  if (panel) return equalScalePanel(x, n, &g, out);
  for (int i = 0; i < n; ++i) {
    if (equalScaleIntegrand(x[i], &g, out + i) != 0) return 1;
  }
  return 0;
}

int studentizedRangeEqualScaleIntegral(int k, double c, bool levelAtATime, RangeLinePath path, double* value) {
  if (k < 1 || std::isnan(c) || c < 0.0 || value == nullptr) return 1;
  if (levelAtATime) return equalScaleLineIntegral(k, c, rangeFloorEdge(k), value, path);
  StudentizedRangeRecord r{};
  r.k = k;
  NodeCache cache{rangeFloorEdge(k)};
  return nodeByNodeIntegral(r, &cache, c, value);
}

int studentizedRangeDistribution(StudentizedRangeRecord* record) {
  StudentizedRangeRecord& r = *record;
  NodeCache cache;  // the table's address and the floor edge of this request
  Request q{&r, nullptr, preciseEvaluationActive()};
  return runMaxStatisticRequest(
      r,
      [&] { return initialise(r); },
      [&] {
        q.cache = prepareCache(r, cache);
        return probabilityAt(q);
      },
      targetInRange,
      [&](double) {
        q.cache = prepareCache(r, cache);
        double root = 0.0;
        const int status = findCriticalValue(&q, &r.probability, kInterpolateGeometric, 1e-5, 1e-10, 0.0,
                                             startCallback, evaluateCallback, &root);
        r.criticalValue = root;
        return status;
      });
}

}  // namespace zu
