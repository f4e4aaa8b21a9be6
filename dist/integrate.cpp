// Trapezoidal rule with step halving in three variable maps, and the Gamma(nu/2) mixture
// integrator (trapezoid path for small degrees of freedom, generalized Gauss-Laguerre otherwise).
#include "dist/integrate.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "dist/elementary.h"
#include "dist/gamma.h"
#include "zuvarta/common.h"
#include "zuvarta/numeric.h"

namespace zu {
namespace {

constexpr double kHuge = kTrapezoidLimit;  // 2^512: node and sum limit
constexpr double kBoundRelative = kSqrtUnitRoundoff;
constexpr int kFirstPassNodes = kTrapezoidFirstPassNodes;
constexpr int kNodeFloor = kTrapezoidNodeFloor;

// out = a b when |a b| <= 2^512, else false (and no overflow is raised on the way).
bool boundedProduct(double a, double b, double& out) {
  const double fa = std::fabs(a), fb = std::fabs(b);
  if (fa > 1.0 && fb > kHuge / fa) return false;
  out = a * b;
  return true;
}

// Position of node u (in the map's own variable) and its weight (the Jacobian of the map).
// Returns false when the coordinate leaves the representable range.
struct Node {
  double x;
  double weight;
  bool onBound;
};

[[gnu::always_inline]] inline bool mapNode(const TrapezoidRequest& r, double t0, double u, Node& node) {
  node.onBound = false;
  switch (r.map) {
    case kMapLine:
      node.x = u;
      node.weight = 1.0;
      return !(std::fabs(u) > kHuge);
    case kMapHalfLine: {
      if (u > 709.0) return false;  // t would overflow; far beyond kHuge anyway
      const double t = t0 * moduleExp(u);
      if (t > kHuge) return false;
      node.x = r.lower + t;
      node.weight = t;
      node.onBound = (node.x == r.lower);
      return !(std::fabs(node.x) > kHuge);
    }
    default: {  // kMapInterval
      if (u > 709.0) return false;
      const double t = t0 * moduleExp(u);
      if (t > kHuge) return false;
      node.x = (r.lower + r.upper * t) / (1.0 + t);
      node.weight = t / ((1.0 + t) * (1.0 + t));
      node.onBound = (node.x == r.lower || node.x == r.upper);
      return true;
    }
  }
}

// Evaluates the weighted term at offset u from the start (u in the map's variable). Returns
// 0 with *term set, or 1 on failure. The bound rule compares the previous term of the walk,
// times 'unit' (the step times b - a, which turns a sum of terms into an estimate), with eps
// times the current estimate 'scale'.
// Inlined into the walks (as mapNode): the call overhead is a large share of a cheap node.
[[gnu::always_inline]] inline int weightedTerm(TrapezoidRequest& r, double t0, double u, double previous,
                                              double scale, double unit, bool& hitBound, double& term) {
  Node node;
  hitBound = false;
  if (!mapNode(r, t0, u, node)) {
    r.abortFlag = 1;
    return 1;
  }
  if (node.onBound) {
    // A node that collapses onto a bound is not evaluated: it contributes nothing when its
    // neighbour is already negligible; otherwise the integrand is not resolved there.
    hitBound = true;
    double weighted = 0.0;
    if (boundedProduct(previous, unit, weighted) && std::fabs(weighted) <= r.tolerance * std::fabs(scale)) {
      term = 0.0;
      return 0;
    }
    if (r.strict != 0) return 1;
    term = 0.0;
    return 0;
  }
  double f = 0.0;
  if (r.integrand(node.x, r.user, &f) != 0 || r.abortFlag != 0) return 1;
  if (std::isnan(f) || !(std::fabs(f) <= kHuge)) {
    r.abortFlag = 1;
    return 1;
  }
  if (std::fabs(f) > 1.0 && node.weight > kHuge / std::fabs(f)) {  // the product would leave 2^512
    r.abortFlag = 1;
    return 1;
  }
  term = f * node.weight;
  r.lastTerm = term;
  return 0;
}

// Integrand values at the nodes u[0..n) (in the map's variable) through the panel integrand, and
// the nodes' weights (map 2: t; map 1: 1, not written). False when the panel was not evaluated (a
// node beyond 2^512 or on the bound, or the panel integrand declined): the caller then takes each
// node through weightedTerm, which fails at the same node and with the same status as always.
// A line panel's nodes are u0 +- (offset + i) h, monotone in i also after rounding, so the
// largest magnitude is at one of its ends.
bool panelValues(TrapezoidRequest& r, double t0, const double* u, int n, double* values, double* weights) {
  if (r.map == kMapLine) {
    if (std::fabs(u[0]) > kHuge || std::fabs(u[n - 1]) > kHuge) return false;
    return r.panel(u, n, r.user, values) == 0;
  }
  double x[kIntegrandPanelSize];
  for (int i = 0; i < n; ++i) {
    Node node;
    if (!mapNode(r, t0, u[i], node) || node.onBound) return false;
    x[i] = node.x;
    weights[i] = node.weight;
  }
  return r.panel(x, n, r.user, values) == 0;
}

// The checks and the weighting weightedTerm applies to a value f of the integrand at a node of
// weight w (on the line w = 1 and the product is f itself).
int panelTerm(TrapezoidRequest& r, double f, double w, double& term) {
  if (r.abortFlag != 0) return 1;
  if (std::isnan(f) || !(std::fabs(f) <= kHuge)) {
    r.abortFlag = 1;
    return 1;
  }
  if (std::fabs(f) > 1.0 && w > kHuge / std::fabs(f)) {  // the product would leave 2^512
    r.abortFlag = 1;
    return 1;
  }
  term = f * w;
  r.lastTerm = term;
  return 0;
}

// True when every value is a number of magnitude at most 2^512 (what panelTerm accepts), tested
// without a branch per value.
// The magnitude is compared by its bits (sign cleared): an integer comparison, quiet for NaN, whose
// pattern lies above every finite one.
bool allOrdinary(const double* values, int n) {
  constexpr std::uint64_t kMagnitude = 0x7FFFFFFFFFFFFFFFULL;
  const std::uint64_t huge = std::bit_cast<std::uint64_t>(kHuge);
  bool ok = true;
  for (int i = 0; i < n; ++i) ok &= (std::bit_cast<std::uint64_t>(values[i]) & kMagnitude) <= huge;
  return ok;
}

// Nodes evaluated ahead by the first pass's outward walk with a panel integrand. The walk stops
// after a few tens of nodes per side, so a short panel wastes little beyond the stop.
// On the half-line (the chi mixtures, whose every node is an integral of its own) the walk takes
// one node at a time: a node evaluated past the stop would cost as much as one before it.
constexpr int kWalkPanel = 8;

// eps^(3/4) of the halving test. The studentized range's inner integrals all run at eps = 1e-10,
// a hundred or more of them per finite-df probability, so that one value is taken once per
// process (the same std::pow result, so nothing changes but the repeated call).
double threeQuarterPower(double eps) {
  static const double common = std::pow(1e-10, 0.75);
  return eps == 1e-10 ? common : std::pow(eps, 0.75);
}

}  // namespace

int trapezoidIntegrate(TrapezoidRequest* request, double* result) {
  TrapezoidRequest& r = *request;
  if (r.map != kMapLine && r.map != kMapHalfLine && r.map != kMapInterval) return 1;
  // Quiet comparisons: a NaN argument must fail, not raise invalid-operation.
  if (r.integrand == nullptr || !std::isgreater(r.step, 0.0) || !std::isgreater(r.tolerance, 0.0) ||
      std::isnan(r.x0) || !std::isless(r.step, kHuge) || !std::isless(std::fabs(r.x0), kHuge))
    return 1;
  if (r.map != kMapLine && (std::isnan(r.lower) || !std::isless(std::fabs(r.lower), kHuge))) return 1;
  if (r.map == kMapInterval && (std::isnan(r.upper) || !std::isless(std::fabs(r.upper), kHuge) ||
                                !(r.upper > r.lower)))
    return 1;
  r.leftNodes = kFirstPassNodes;
  r.rightNodes = kFirstPassNodes;
  r.toleranceThird = kTrapezoidThirdFactor * r.tolerance;
  r.level = 0;
  r.relativeChange = kHuge;
  const double h0 = r.step;

  // Start of the walk in the mapped variable: u = u0 + k h (map 1) or t = t0 e^(k h).
  double u0 = 0.0;
  double t0 = 1.0;
  double factor = 1.0;  // b - a for map 3
  if (r.map == kMapLine) {
    u0 = r.x0;
  } else if (r.map == kMapHalfLine) {
    const double d = r.x0 - r.lower;
    t0 = (d > 0.0) ? d : h0;
  } else {
    r.width = r.upper - r.lower;
    factor = r.width;
    t0 = 1.0;
    if (std::fabs(r.x0 - r.upper) >= kBoundRelative * std::fabs(r.upper)) {
      const double ratio = (r.x0 - r.lower) / (r.upper - r.x0);
      if (ratio >= 0.0) t0 = ratio;
    }
    if (!(t0 > 0.0) || t0 > kHuge) t0 = 1.0;
  }

  // Centre term.
  bool bound = false;
  double centre = 0.0;
  if (weightedTerm(r, t0, u0, kHuge, 0.0, 1.0, bound, centre) != 0) return 1;
  // |f| below 1/(eps DBL_MAX), written so that no product overflows.
  if (isMissing(centre) || bound || std::fabs(centre) < (1.0 / kLargestDouble) / r.tolerance) return 1;
  r.sum = centre;

  const bool usePanel = r.panel != nullptr && (r.map == kMapLine || r.map == kMapHalfLine);
  double panelNodes[kIntegrandPanelSize];
  double panelTerms[kIntegrandPanelSize];
  double panelWeights[kIntegrandPanelSize];
  for (double& w : panelWeights) w = 1.0;  // map 1

  // First pass: walk outward until three successive terms are negligible. With a panel
  // integrand the nodes are evaluated kWalkPanel at a time and those past the stop discarded;
  // the stopping rule is applied node by node either way.
  for (int side = 0; side < 2; ++side) {
    const double direction = side == 0 ? 1.0 : -1.0;
    double f2 = kHuge, f1 = kHuge;  // the two terms before the current one
    int k = 1;
    bool stopped = false;
    while (k <= kFirstPassNodes && !stopped) {
      const int ahead = r.map == kMapLine ? kWalkPanel : 1;
      const int n = kFirstPassNodes - k + 1 < ahead ? kFirstPassNodes - k + 1 : ahead;
      for (int i = 0; i < n; ++i) panelNodes[i] = u0 + direction * (k + i) * h0;
      const bool evaluated = usePanel && panelValues(r, t0, panelNodes, n, panelTerms, panelWeights);
      for (int i = 0; i < n; ++i, ++k) {
        double f = 0.0;
        if (evaluated ? panelTerm(r, panelTerms[i], panelWeights[i], f) != 0
                      : weightedTerm(r, t0, panelNodes[i], f1, r.sum, 1.0, bound, f) != 0)
          return 1;
        r.sum += f;
        if (std::fabs(r.sum) > kHuge) {
          r.abortFlag = 1;
          return 1;
        }
        if (r.toleranceThird * std::fabs(r.sum) >= std::fabs(f2) + std::fabs(f1) + std::fabs(f)) {
          stopped = true;
          break;
        }
        f2 = f1;
        f1 = f;
      }
    }
    const int count = k > kFirstPassNodes ? kFirstPassNodes : k;
    if (side == 0) r.rightNodes = count; else r.leftNodes = count;
  }
  double firstPass = 0.0;
  if (!boundedProduct(h0, r.sum, firstPass) || !boundedProduct(firstPass, factor, r.estimate)) {
    r.abortFlag = 1;
    return 1;
  }

  // Halvings: the midpoints of the current grid, out to just beyond its outermost nodes.
  const double tau = (r.toleranceKey == kToleranceKeyThreeQuarters) ? threeQuarterPower(r.tolerance)
                                                                     : std::sqrt(r.tolerance);
  const int cap = r.nodeCap > kNodeFloor ? r.nodeCap : kNodeFloor;
  int midRight = r.rightNodes, midLeft = r.leftNodes;
  double h = h0;
  for (r.level = 1; r.level <= r.halvings; ++r.level) {
    if (r.rightNodes > cap || r.leftNodes > cap) return 1;
    r.currentStep = h;
    r.halfStep = 0.5 * h;
    const double told = r.estimate;
    double unit = kHuge;  // h (b - a); a product beyond 2^512 makes no term negligible
    boundedProduct(h, factor, unit);
    double midSum = 0.0;
    for (int side = 0; side < 2; ++side) {
      const double direction = side == 0 ? 1.0 : -1.0;
      const int m = side == 0 ? midRight : midLeft;
      double previous = kHuge;
      bool atBound = false;
      for (int j = 0; j <= m && !atBound;) {
        // The level's nodes are all known: with a panel integrand evaluated a panel at a time;
        // summed in order either way.
        const int n = m - j + 1 < kIntegrandPanelSize ? m - j + 1 : kIntegrandPanelSize;
        // j + i + 1/2 formed in floating point: exact (below 2^52), as the integer sum converted.
        const double first = j + 0.5;
        for (int i = 0; i < n; ++i) panelNodes[i] = u0 + direction * (first + i) * h;
        const bool evaluated = usePanel && panelValues(r, t0, panelNodes, n, panelTerms, panelWeights);
        if (evaluated && r.map == kMapLine && r.abortFlag == 0 && allOrdinary(panelTerms, n)) {
          // Every value passes panelTerm's checks: only the sum's bound remains per term.
          for (int i = 0; i < n; ++i) {
            midSum += panelTerms[i];
            if (std::fabs(midSum) > kHuge) {
              r.abortFlag = 1;
              return 1;
            }
          }
          r.lastTerm = panelTerms[n - 1];
          previous = panelTerms[n - 1];
          j += n;
          continue;
        }
        for (int i = 0; i < n; ++i, ++j) {
          double f = 0.0;
          if (evaluated ? panelTerm(r, panelTerms[i], panelWeights[i], f) != 0
                        : weightedTerm(r, t0, panelNodes[i], previous, told, unit, bound, f) != 0)
            return 1;
          midSum += f;
          if (std::fabs(midSum) > kHuge) {
            r.abortFlag = 1;
            return 1;
          }
          if (!evaluated && bound) {  // every further node in this direction lies on the bound too
            atBound = true;
            break;
          }
          previous = f;
        }
      }
    }
    double midpoints = 0.0;
    if (!boundedProduct(h, midSum, midpoints) || !boundedProduct(midpoints, factor, midpoints)) {
      r.abortFlag = 1;
      return 1;
    }
    const double tnew = 0.5 * told + 0.5 * midpoints;
    r.previous = told;
    r.estimate = tnew;
    midRight *= 2;
    midLeft *= 2;
    r.rightNodes += midRight;
    r.leftNodes += midLeft;
    h *= 0.5;
    const double delta = std::fabs(tnew - told);
    const double size = std::fabs(tnew);
    r.relativeChange = (size == 0.0 || delta / kHuge > size) ? kHuge : delta / size;
    const double bar = r.testMode == 0 ? std::fmax(tau * std::fabs(tnew), r.tolerance) : tau * std::fabs(tnew);
    if (delta < bar) {
      *result = tnew;
      return 0;
    }
  }
  return 1;
}

// ------------------------------------------------------------------------------------------------
// Gauss-Laguerre rule.

namespace {

// Number of eigenvalues below x of the symmetric tridiagonal matrix with diagonal d and
// off-diagonal squares e2 (e2[i] couples rows i-1 and i), by the Sturm sequence of the LDL^T
// pivots.
int sturmCount(const double* d, const double* e2, int n, double x) {
  int count = 0;
  double q = 1.0;
  for (int i = 0; i < n; ++i) {
    q = d[i] - x - (i > 0 ? e2[i] / q : 0.0);
    if (std::fabs(q) < 1e-280) q = -1e-280;
    if (q < 0.0) ++count;
  }
  return count;
}

// Eigenvalues in ascending order by bisection on the Sturm count (n <= 15, so the cost is a few
// thousand operations). Returns false when the matrix is not finite.
bool tridiagonalEigenvalues(const double* d, const double* e2, int n, double* values) {
  double lo = d[0], hi = d[0];
  for (int i = 0; i < n; ++i) {
    const double r = (i > 0 ? std::sqrt(e2[i]) : 0.0) + (i + 1 < n ? std::sqrt(e2[i + 1]) : 0.0);
    lo = std::fmin(lo, d[i] - r);
    hi = std::fmax(hi, d[i] + r);
  }
  if (!std::isfinite(lo) || !std::isfinite(hi)) return false;
  for (int k = 0; k < n; ++k) {
    double a = lo, b = hi;  // the (k+1)-th smallest eigenvalue lies in [a, b]
    for (int it = 0; it < 200 && b - a > 2e-16 * std::fmax(std::fabs(a), std::fabs(b)); ++it) {
      const double mid = 0.5 * (a + b);
      if (mid == a || mid == b) break;
      if (sturmCount(d, e2, n, mid) > k) b = mid; else a = mid;
    }
    values[k] = 0.5 * (a + b);
    lo = a;  // the next eigenvalue is not below this one
  }
  return true;
}

}  // namespace

int gaussLaguerreRule(double alpha, int n, double* nodes, double* weights) {
  if (!(alpha > 0.0) || n < 1 || n > 15) return 1;
  // Jacobi matrix of the orthonormal polynomials in y = x/alpha:
  // diagonal 1 + (2j+1)/alpha, off-diagonal sqrt(j/alpha + (j/alpha)^2).
  double d[15], e2[15], off[15], y[15];
  for (int j = 0; j < n; ++j) {
    d[j] = 1.0 + (2.0 * j + 1.0) / alpha;
    const double q = j / alpha;
    e2[j] = q + q * q;
    off[j] = std::sqrt(e2[j]);
  }
  if (!tridiagonalEigenvalues(d, e2, n, y)) return 1;
  // Christoffel numbers 1 / sum_j p_j(y)^2 from the three-term recurrence.
  for (int i = 0; i < n; ++i) {
    const double yi = y[i];
    double pPrev = 0.0, p = 1.0, sum = 1.0;
    for (int j = 0; j + 1 < n; ++j) {
      const double next = ((yi - (1.0 + (2.0 * j + 1.0) / alpha)) * p - (j > 0 ? off[j] : 0.0) * pPrev) / off[j + 1];
      pPrev = p;
      p = next;
      sum += p * p;
    }
    weights[i] = 1.0 / sum;
    nodes[i] = yi * alpha;
  }
  return 0;
}

int gammaMixtureIntegrate(GammaMixtureRequest* request) {
  GammaMixtureRequest& g = *request;
  if (std::isnan(g.nu) || !(g.nu >= 1.0)) {
    g.result = missingValue();
    return 1;
  }
  const double tolerance = std::isgreater(g.tolerance, 0.0) ? g.tolerance : 1e-8;
  const double shape = 0.5 * g.nu;
  const double alpha = shape - 1.0;
  if (g.nu < 7.0 || g.mode == kMixtureForceTrapezoid) {
    g.mode = kMixtureTrapezoid;
    TrapezoidRequest t{};
    t.tolerance = tolerance;
    t.lower = 0.0;
    t.x0 = g.start;
    t.step = 1.0;
    t.halvings = g.halvings;
    t.map = kMapHalfLine;
    t.testMode = 0;
    t.strict = 1;
    t.user = g.user;
    t.integrand = g.integrand;
    t.panel = g.panel;
    t.toleranceKey = kToleranceKeyThreeQuarters;
    double value = 0.0;
    if (trapezoidIntegrate(&t, &value) != 0 || t.abortFlag != 0) {
      g.result = missingValue();
      return 1;
    }
    g.result = value;
    return 0;
  }
  g.mode = kMixtureLaguerre;
  const int n = alpha < 5.0 ? 15 : (alpha < 20.0 ? 10 : 7);
  g.nodes = g.workspace;
  g.weights = g.workspace + 15;
  if (g.workspace == nullptr || gaussLaguerreRule(alpha, n, g.nodes, g.weights) != 0) {
    g.result = missingValue();
    return 1;
  }
  // With a panel integrand all nodes at once (the same order); node by node when it declines.
  double panelValues[kIntegrandPanelSize];
  bool panel = false;
  if (g.panel != nullptr && n <= kIntegrandPanelSize) {
    double x[kIntegrandPanelSize];
    for (int i = n - 1; i >= 0; --i) x[n - 1 - i] = g.nodes[i];
    panel = g.panel(x, n, g.user, panelValues) == 0;
  }
  double sum = 0.0;
  for (int i = n - 1; i >= 0; --i) {  // largest node first
    double f = 0.0;
    if (panel) {
      f = panelValues[n - 1 - i];
      g.integrandStatus = 0;
    } else {
      g.integrandStatus = g.integrand(g.nodes[i], g.user, &f);
    }
    if (g.integrandStatus != 0) return g.integrandStatus;
    if (std::isnan(f)) {
      g.result = missingValue();
      return 1;
    }
    sum += g.weights[i] * f;
  }
  g.result = sum;
  return 0;
}

}  // namespace zu

namespace zu {

bool isInfiniteDegreesOfFreedom(double nu) noexcept { return std::isnan(nu) || nu > 2147483647.0; }

namespace {

struct MixtureContext {
  const StudentizedMixture* mixture;
  GammaMixtureRequest* request;
  double scaledC;  // c / sqrt(nu/2)
};

// The parts of the mixture's integrand at x around its conditional probability. Before it: the
// Gamma(nu/2) density where the path or the skip rule needs it (1 otherwise), whether the node
// lies at or below 0 (its value is then 0 and nothing else is done) and whether the conditional
// probability is wanted (not below skipDensityBelow); false when the density leaves the double
// range (not integrable here). After it: the value from the conditional probability p (0 when
// skipped), which is also left in the distribution's probability field.
struct MixtureNode {
  double density = 1.0;
  bool zero = false;
  bool wanted = false;
};

bool mixtureNode(const StudentizedMixture& s, bool trapezoid, double x, MixtureNode& node) {
  if (trapezoid || s.skipDensityBelow > 0.0) {
    if (!(x > 0.0)) {
      node.zero = true;
      return true;
    }
    const double exponent = s.alpha * std::log(x) - x - s.logGammaHalfNu;
    if (exponent > 709.0) return false;
    node.density = moduleExp(exponent);
  }
  node.wanted = !(s.skipDensityBelow > 0.0 && node.density < s.skipDensityBelow);
  return true;
}

double mixtureValue(const StudentizedMixture& s, bool trapezoid, const MixtureNode& node, double p) {
  *s.probabilityField = p;
  const double floored = p > s.floor ? p : s.floor;
  return trapezoid ? floored * node.density : floored;
}

int mixtureIntegrand(double x, void* user, double* out) {
  MixtureContext& m = *static_cast<MixtureContext*>(user);
  const StudentizedMixture& s = *m.mixture;
  const bool trapezoid = m.request->mode == kMixtureTrapezoid;
  MixtureNode node;
  if (!mixtureNode(s, trapezoid, x, node)) return 1;
  if (node.zero) {
    *out = 0.0;
    return 0;
  }
  double p = 0.0;
  if (node.wanted) {
    if (s.conditional(m.scaledC * std::sqrt(x), s.user, &p) != 0) return 1;
    if (std::isnan(p)) return 1;
  }
  *out = mixtureValue(s, trapezoid, node, p);
  return 0;
}

// mixtureIntegrand at a panel of nodes, the conditional probabilities through the mixture's
// ConditionalPanel. Declines (status 1) wherever mixtureIntegrand could fail, so that the nodes
// are then taken one at a time and fail as they always have.
int mixturePanel(const double* xs, int n, void* user, double* out) {
  MixtureContext& m = *static_cast<MixtureContext*>(user);
  const StudentizedMixture& s = *m.mixture;
  if (n > kIntegrandPanelSize) return 1;
  const bool trapezoid = m.request->mode == kMixtureTrapezoid;
  MixtureNode nodes[kIntegrandPanelSize];
  double a[kIntegrandPanelSize], p[kIntegrandPanelSize];
  int count = 0;
  for (int i = 0; i < n; ++i) {
    if (!mixtureNode(s, trapezoid, xs[i], nodes[i])) return 1;
    if (!nodes[i].zero && nodes[i].wanted) a[count++] = m.scaledC * std::sqrt(xs[i]);
  }
  if (count > 0 && s.conditionalPanel(a, count, s.user, p) != 0) return 1;
  for (int i = 0, j = 0; i < n; ++i) {
    if (nodes[i].zero) {
      out[i] = 0.0;
      continue;
    }
    const double q = nodes[i].wanted ? p[j++] : 0.0;
    if (std::isnan(q)) return 1;
    out[i] = mixtureValue(s, trapezoid, nodes[i], q);
  }
  return 0;
}

}  // namespace

int studentizedMixtureProbability(const StudentizedMixture& mixture, double* result) {
  double workspace[kMixtureWorkspaceSize];
  GammaMixtureRequest g{};
  MixtureContext context{&mixture, &g, mixture.criticalValue * mixture.invSqrtHalfNu};
  g.mode = (mixture.nu < mixture.forceTrapezoidBelowNu) ? kMixtureForceTrapezoid : 0;
  g.workspace = workspace;
  g.user = &context;
  g.integrand = mixtureIntegrand;
  g.panel = mixture.conditionalPanel != nullptr ? mixturePanel : nullptr;
  g.tolerance = mixture.tolerance;
  g.nu = mixture.nu;
  g.start = mixture.start;
  g.halvings = mixture.halvings;
  if (gammaMixtureIntegrate(&g) != 0) return 1;
  if (std::isnan(g.result)) return 1;
  *result = g.result;
  return 0;
}

}  // namespace zu
