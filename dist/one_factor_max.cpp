// The one-factor maximum distribution (many-to-one comparisons).
//
// Z_i = l_i W + sqrt(1 - l_i^2) E_i with W, E_i independent standard normals, so given W = -z the
// Z_i are independent and P(max Z_i <= c) = int phi(z) prod_i Phi(q_i z + r_i c)^m_i dz
// (Dunnett, J. Amer. Statist. Assoc. 50 (1955) 1096-1121); two-sided with the interval
// probability Phi(q z + r c) - Phi(q z - r c). The integral is taken in x = q_1 z on the log
// scale of the integrand, with a floor e^(-40 - x^2/2) that keeps every logarithm finite.
#include "dist/one_factor_max.h"

#include <cmath>
#include <utility>

#include "dist/elementary.h"
#include "dist/gamma.h"
#include "dist/integrate.h"
#include "dist/max_statistic_request.h"
#include "dist/normal.h"
#include "dist/precise_probability.h"
#include "dist/root_find.h"
#include "zuvarta/common.h"
#include "zuvarta/numeric.h"

namespace zu {
namespace {

constexpr double kLoadingFloor = kSqrtUnitRoundoff;
constexpr double kLogFloor = kSqrtSmallestNormal;
constexpr double kLogSqrt2Pi = 0.9189385332046728;
constexpr double kInvSqrt2 = 0.7071067811865476;
constexpr double kHugeCoordinate = 1.3407807929943e154;  // 2^512, beyond every node of the rule

int initialise(OneFactorMaxRecord& r) {
  if (r.groups < 1 || r.multiplicities == nullptr) return 1;
  r.infinite = isInfiniteDegreesOfFreedom(r.nu) ? 1 : 0;
  if (!r.infinite) {
    if (!(r.nu > 0.0)) return 1;
    setMixingConstants(r);
  }
  const int n = r.groups;
  if (r.loadings != nullptr) {
    r.q = r.loadings + n;
    r.r = r.loadings + 2 * n;
  }
  if (r.q == nullptr || r.r == nullptr) return 1;
  double total = 0.0;
  for (int i = 0; i < n; ++i) {
    const double m = r.multiplicities[i];
    if (std::isnan(m) || !(m >= 0.0) || !(m < 1e15)) return 1;
    r.multiplicities[i] = std::trunc(m);
    total += r.multiplicities[i];
    if (r.loadings != nullptr) {
      const double l = r.loadings[i];
      if (std::isnan(l) || !(l > kLoadingFloor) || !(l < 1.0)) return 1;
      const double s = std::sqrt((1.0 - l) * (1.0 + l));
      r.q[i] = l / s;
      r.r[i] = 1.0 / s;
    } else if (std::isnan(r.q[i]) || std::isnan(r.r[i]) || !(r.q[i] > 0.0) || !(r.r[i] >= 1.0) ||
               !(r.q[i] < 1e154) || !(r.r[i] < 1e154)) {
      return 1;
    }
  }
  r.totalMultiplicity = total;
  r.q1 = r.q[0];
  r.invQ1 = 1.0 / r.q1;
  r.logQ1 = std::log(r.q1);
  r.state |= kStateInitialised;
  return 0;
}

struct Conditional {
  OneFactorMaxRecord* record;
  double e;  // critical value scaled by the variance estimate
  // Nodes the rule evaluated: their range and the one with the largest integrand.
  double xMin;
  double xMax;
  double xBest;
  double fBest;
};

// B = -(x/q_1)^2/2 - log sqrt(2 pi) - log q_1 + sum_i m_i log max(F_i, 2^-510) at x = q_1 z.
double logProduct(const OneFactorMaxRecord& r, double e, double x) {
  const double z = x * r.invQ1;
  double b = -0.5 * z * z - kLogSqrt2Pi - r.logQ1;
  for (int i = 0; i < r.groups; ++i) {
    const double m = r.multiplicities[i];
    if (!(m > 0.0)) continue;
    const double centre = r.q[i] * z;
    const double half = r.r[i] * e;
    double f;
    if (r.sidedness == kOneSided) {
      f = normalCdf(centre + half);
    } else {
      f = normalCdfDifference(centre + half, centre - half, 2.0 * half);
    }
    if (!(f > kLogFloor)) f = kLogFloor;
    b += m * std::log(f);
  }
  return b;
}

// Integrand in x = q_1 z: exp(logAddExp(B, -40 - x^2/2)).
int factorIntegrand(double x, void* user, double* out) {
  const Conditional& c = *static_cast<const Conditional*>(user);
  const OneFactorMaxRecord& r = *c.record;
  if (r.sidedness != kOneSided && r.sidedness != kTwoSided) return 1;
  // e^B + e^(-40 - x^2/2), the value of exp(logAddExp(B, -40 - x^2/2)) without the logarithm
  // and exponential of the sum (B <= -log q_1 < 19, so neither term overflows).
  *out = moduleExp(logProduct(r, c.e, x)) + moduleExp(-40.0 - 0.5 * x * x);
  Conditional& seen = *static_cast<Conditional*>(user);
  if (x < seen.xMin) seen.xMin = x;
  if (x > seen.xMax) seen.xMax = x;
  if (*out > seen.fBest) {
    seen.fBest = *out;
    seen.xBest = x;
  }
  return 0;
}

// ------------------------------------------------------------------------------------------------
// Resolution check of the integral.
//
// phi(z), Phi(a z + b) and, as a function of a, Phi(a + w) - Phi(a - w) are log-concave, so the
// integrand is log-concave and unimodal in x: even with its mode at 0 when two-sided, with the
// root of g(z) = -z + sum_i m_i q_i R(u_i), u_i = q_i z + r_i e, R = phi/Phi, when one-sided
// (g decreases and g(0) > 0, so the mode lies at z >= 0). With the curvature
// k = -(log f)''(z) = 1 + sum_i m_i q_i^2 s_i at the mode, s_i = R(u_i) (u_i + R(u_i)) one-sided
// and 2 w phi(w)/erf(w/sqrt 2), w = r_i e, two-sided, the peak's width in x is q_1/sqrt(k).
//
// The trapezoidal rule's own test (two successive halvings agree within max(tau T, eps)) cannot
// see a peak that falls between the nodes of every level it tried, nor one that sits on a node
// of a grid much coarser than the peak: when the loadings are close to 1 and the statistics many
// (two-sided, small e), or one-sided at negative e, the peak is much narrower than the first step
// or lies far from x0 = 1, and all levels agree on a value near 0; with a small first loading
// (one-sided, step 1 against a width of about q_1) the node x = 0 sits on the peak and the levels
// halve an estimate that is far too large until it drops below eps. Both need a final grid
// coarser than the peak or one that does not reach the mode; when the final step is at most the
// peak's width and the mode lies inside the nodes evaluated, the rule's result stands. Otherwise
// log-concavity bounds the integral from a few values around the mode (peakBounds): on each
// interval log f lies above its chord, and beyond an interval below the extension of its
// neighbour's chord. A result outside these bounds by more than kResolutionSlack (relative) plus
// kResolutionFloor is recomputed on a grid centred at the mode with the peak's width as the first
// step; if that result is outside them too, the probability fails (status 1). A result within the
// bounds (or within kResolutionFloor of them, a tenth of the rule's absolute tolerance
// eps = 1e-10) is returned as the rule gave it, as is the rule's result when the mode cannot be
// located (a tail logarithm fails, or the mode lies beyond z = 1e6). The floors of the integrand
// (2^-510 inside the logarithms, the added e^(-40 - x^2/2)) move the bounds by far less than
// kResolutionFloor.

constexpr int kPeakNodes = 3;              // bound over the mode +- 3 widths
constexpr double kResolutionSlack = 1e-3;  // relative shortfall or excess that is tolerated
constexpr double kResolutionFloor = 1e-11; // absolute shortfall or excess that is always tolerated
constexpr double kTailDropFloor = 1e-6;    // a flatter last interval gives no upper bound
constexpr double kModeLimit = 1e6;         // one-sided modes beyond z = 1e6 are not searched

struct Peak {
  double x;      // mode, in x = q_1 z
  double width;  // q_1 / sqrt(k)
};

// g(z) and k(z) of the one-sided integrand. False when a tail logarithm fails.
bool oneSidedSlope(const OneFactorMaxRecord& r, double e, double z, double& g, double& k) {
  g = -z;
  k = 1.0;
  for (int i = 0; i < r.groups; ++i) {
    const double m = r.multiplicities[i];
    if (!(m > 0.0)) continue;
    const double u = r.q[i] * z + r.r[i] * e;
    double logLower = 0.0, logUpper = 0.0, logDensity = 0.0;
    if (normalLogTails(u, logLower, logUpper, logDensity) != 0) return false;
    const double ratio = moduleExp(logDensity - logLower);  // R(u) = phi(u)/Phi(u)
    double s = ratio * (u + ratio);                          // in (0, 1); rounding aside
    s = s < 0.0 ? 0.0 : (s > 1.0 ? 1.0 : s);
    g += m * r.q[i] * ratio;
    k += m * r.q[i] * r.q[i] * s;
  }
  return std::isfinite(g) && std::isfinite(k);
}

// The mode and width; one-sided by safeguarded Newton steps on g from the start z0 >= 0 (the
// best node of the rule), to within 1e-6 widths (enough for the bounds: f(mode)/f(found) - 1 is
// then below 1e-12).
bool locatePeak(const OneFactorMaxRecord& r, double e, double z0, Peak& peak) {
  double z = 0.0, k = 1.0;
  if (r.sidedness == kTwoSided) {
    for (int i = 0; i < r.groups; ++i) {
      const double m = r.multiplicities[i];
      if (!(m > 0.0)) continue;
      const double w = r.r[i] * e;
      const double s = w < 1e-4 ? 1.0 - w * w / 3.0
                                : 2.0 * w * moduleExp(-0.5 * w * w - kLogSqrt2Pi) / zu::erf(w * kInvSqrt2);
      k += m * r.q[i] * r.q[i] * s;
    }
  } else {
    double lo = 0.0, hi = -1.0;  // the root lies in [lo, hi]; hi < 0: no upper end found yet
    z = z0 > 0.0 ? z0 : 0.0;
    bool done = false;
    for (int it = 0; it < 100 && !done; ++it) {
      double g = 0.0;
      if (!oneSidedSlope(r, e, z, g, k)) return false;
      if (g > 0.0) lo = z; else hi = z;
      double next = z + g / k;
      if (hi >= 0.0 && !(next > lo && next < hi)) next = 0.5 * (lo + hi);
      if (!(next < kModeLimit)) return false;
      done = std::fabs(next - z) <= 1e-6 / std::sqrt(k) || (hi >= 0.0 && hi - lo <= 1e-6 / std::sqrt(k));
      z = next;
    }
    if (!done) return false;
  }
  peak.x = r.q1 * z;
  peak.width = r.q1 / std::sqrt(k);
  return std::isfinite(peak.x) && std::isfinite(peak.width) && peak.width > 0.0;
}

// (1 - e^-d)/d for d >= 0: the integral over [0, 1] of e^(-d t).
double decayFactor(double d) { return d < 1e-12 ? 1.0 : -zu::expm1(-d) / d; }

struct PeakBounds {
  double lower;
  double upper;
  bool hasUpper;  // false when the node values do not decrease away from the mode
};

// Bounds of the integral from log f at the nodes x_j = mode + j width, |j| <= kPeakNodes.
// Lower: the chords over [x_-3, x_3]. Upper: f <= f(mode) on [x_-1, x_1]; beyond, log f lies
// below the extension of the chord of the neighbouring interval nearer the mode, which also
// bounds the tail beyond x_3 by f(x_3) width/(log f(x_2) - log f(x_3)).
PeakBounds peakBounds(const OneFactorMaxRecord& r, double e, const Peak& peak) {
  double logf[2 * kPeakNodes + 1];
  const bool even = r.sidedness == kTwoSided;
  for (int j = -kPeakNodes; j <= kPeakNodes; ++j) {
    if (even && j < 0) continue;
    const double x = peak.x + j * peak.width;
    logf[j + kPeakNodes] = logAddExp(logProduct(r, e, x), -40.0 - 0.5 * x * x);
  }
  if (even) {
    for (int j = 1; j <= kPeakNodes; ++j) logf[kPeakNodes - j] = logf[kPeakNodes + j];
  }
  const double h = peak.width;
  PeakBounds b{0.0, 2.0 * h * moduleExp(logf[kPeakNodes]), true};
  for (int side = -1; side <= 1; side += 2) {
    double previousDrop = 0.0;
    for (int j = 0; j < kPeakNodes; ++j) {
      const double inner = logf[kPeakNodes + side * j];
      const double outer = logf[kPeakNodes + side * (j + 1)];
      const double drop = inner - outer;
      b.lower += h * moduleExp(inner > outer ? inner : outer) * decayFactor(std::fabs(drop));
      if (j > 0) {
        if (!(previousDrop > 0.0)) b.hasUpper = false;
        else b.upper += h * moduleExp(inner) * decayFactor(previousDrop);
      }
      previousDrop = drop;
    }
    if (!(previousDrop > kTailDropFloor)) b.hasUpper = false;
    else b.upper += h * moduleExp(logf[kPeakNodes + side * kPeakNodes]) / previousDrop;
  }
  return b;
}

bool consistent(double value, const PeakBounds& b) {
  if (b.lower - value > kResolutionSlack * b.lower + kResolutionFloor) return false;
  return !(b.hasUpper && value - b.upper > kResolutionSlack * b.upper + kResolutionFloor);
}

// The rule over the whole line for the integrand over the common factor: eps = 1e-10, 12
// halvings, absolute-or-relative test, tolerance eps^(3/4).
TrapezoidRequest lineRequest(Conditional& c, double x0, double step) {
  TrapezoidRequest t{};
  t.tolerance = 1e-10;
  t.x0 = x0;
  t.step = step;
  t.halvings = 12;
  t.map = kMapLine;
  t.testMode = 0;
  t.strict = 1;
  t.user = &c;
  t.integrand = factorIntegrand;
  t.toleranceKey = kToleranceKeyThreeQuarters;
  return t;
}

// P_inf at critical value e (unclamped integral, then clamped).
int infiniteProbability(OneFactorMaxRecord& r, double e, double* p) {
  if (r.sidedness == kTwoSided) {
    if (std::isnan(e) || e < 0.0) return 1;
    if (e == 0.0) {
      *p = kProbabilityLow;
      return 0;
    }
  }
  Conditional c{&r, e, kHugeCoordinate, -kHugeCoordinate, 0.0, -1.0};
  TrapezoidRequest t = lineRequest(c, 1.0, (r.sidedness == kOneSided) ? 1.0 : r.q1);
  double value = 0.0;
  if (trapezoidIntegrate(&t, &value) != 0) return 1;
  Peak peak{};
  if (locatePeak(r, e, c.xBest * r.invQ1, peak) &&
      !(t.halfStep <= peak.width && c.xMin < peak.x && peak.x < c.xMax)) {
    // The final grid is coarser than the peak or does not reach its mode.
    const PeakBounds bounds = peakBounds(r, e, peak);
    if (!consistent(value, bounds)) {
      TrapezoidRequest again = lineRequest(c, peak.x, peak.width);
      if (trapezoidIntegrate(&again, &value) != 0 || !consistent(value, bounds)) return 1;
    }
  }
  *p = clampProbability(value);
  return 0;
}

// ------------------------------------------------------------------------------------------------
// Precise rule (while a PreciseEvaluationScope is open, dist/precise_probability.h).
//
// The integral over the common factor in z itself, by the trapezoidal rule centred at the mode
// with the peak's width 1/sqrt(k) as the first step (locatePeak), eps 1e-16 (halving test 1e-12
// relative), 20 halvings, no floors: the integrand is exp(B(z) - B(mode)) with
// B = log phi(z) + sum_i m_i log F_i, each log F_i from the smaller of F_i and 1 - F_i (log Phi
// by normalLogTails one-sided; two-sided log1p of the two tails once F_i > 1/2), so that F_i
// near 1 raised to a large m_i keeps its digits. The grid starts on the peak at its width, which
// the default rule's node placement cannot promise (see above), and the rule's geometric
// convergence on this smooth, log-concave integrand leaves an error far below its halving test.
// The curvature of B is at least 1 everywhere, so P <= e^B(mode) sqrt(2 pi): a mode value below
// -745 gives P = 0 (below the smallest double) without integrating.

constexpr double kPreciseTolerance = 1e-16;
constexpr double kLogSmallest = -745.0;

struct PreciseFactor {
  const OneFactorMaxRecord* record;
  double e;
  double shift;  // B at the mode
  double sign;   // the integrand is taken at sign * z (-1 for the piece below the lowest edge)
};

// log F_i at z; -infinity when F_i vanishes. False when a tail logarithm fails.
bool logFactor(const OneFactorMaxRecord& r, int i, double e, double z, double& out) {
  const double centre = r.q[i] * z;
  const double half = r.r[i] * e;
  if (r.sidedness == kOneSided) {
    double logLower = 0.0, logUpper = 0.0, logDensity = 0.0;
    if (normalLogTails(centre + half, logLower, logUpper, logDensity) != 0) return false;
    out = logLower;
    return true;
  }
  const double f = normalCdfDifference(centre + half, centre - half, 2.0 * half);
  if (f > 0.5) {
    out = std::log1p(-(normalCdf(-(centre + half)) + normalCdf(centre - half)));
  } else {
    out = f > 0.0 ? std::log(f) : -HUGE_VAL;
  }
  return true;
}

// B(z) = log phi(z) + sum_i m_i log F_i(z). False when a logarithm fails or B is NaN.
bool preciseLogIntegrand(const OneFactorMaxRecord& r, double e, double z, double& b) {
  b = -0.5 * z * z - kLogSqrt2Pi;
  for (int i = 0; i < r.groups; ++i) {
    const double m = r.multiplicities[i];
    if (!(m > 0.0)) continue;
    double logF = 0.0;
    if (!logFactor(r, i, e, z, logF)) return false;
    b += m * logF;
  }
  return !std::isnan(b);
}

int preciseIntegrand(double z, void* user, double* out) {
  const PreciseFactor& f = *static_cast<const PreciseFactor*>(user);
  double b = 0.0;
  if (!preciseLogIntegrand(*f.record, f.e, f.sign * z, b)) return 1;
  *out = b - f.shift < kLogSmallest ? 0.0 : moduleExp(b - f.shift);
  return 0;
}

TrapezoidRequest preciseRequest(PreciseFactor& f, std::int32_t map, double x0, double step) {
  TrapezoidRequest t{};
  t.tolerance = kPreciseTolerance;
  t.x0 = x0;
  t.step = step;
  t.halvings = 20;
  t.map = map;
  t.testMode = 0;
  t.strict = 1;
  t.user = &f;
  t.integrand = preciseIntegrand;
  t.nodeCap = 1 << 20;
  t.toleranceKey = kToleranceKeyThreeQuarters;
  return t;
}

// Sharp edges. A factor F_i steps from 0 to 1 (one-sided, at z = -r_i e/q_i) or rises and falls
// (two-sided, at z = -+r_i e/q_i) over a width 1/q_i in z; with a loading near 1 that width is far
// below the peak's, and a grid set by the peak would need millions of nodes to resolve the step.
// Edges narrower than an eighth of the peak's width and within kEdgeReach of the mode (beyond,
// B lies more than 72 below its maximum: its curvature is at least 1) split the line; each piece
// is integrated in a variable whose nodes crowd towards its ends (x = (a + b t)/(1 + t) on a
// bounded piece, x = a + t on a half-line, t = e^u), so an edge at a piece's end is resolved at
// every scale. Pieces whose value at the end nearest the mode lies more than 60 below the mode's
// are left out (their share is below e^-60 sqrt(pi/2) of the mode's value).
constexpr int kMaxEdges = 16;
constexpr double kEdgeReach = 12.0;
constexpr double kPieceDrop = -60.0;

int sharpEdges(const OneFactorMaxRecord& r, double e, double zMode, double width, double* edges, double& edgeWidth) {
  int n = 0;
  edgeWidth = width;
  for (int i = 0; i < r.groups; ++i) {
    if (!(r.multiplicities[i] > 0.0) || !(1.0 / r.q[i] < 0.125 * width)) continue;
    edgeWidth = std::fmin(edgeWidth, 1.0 / r.q[i]);
    const double at = r.r[i] * e / r.q[i];
    for (double t : {-at, at}) {
      if (r.sidedness == kOneSided && t == at) continue;
      if (!(std::fabs(t - zMode) < kEdgeReach)) continue;
      bool seen = false;
      for (int j = 0; j < n; ++j) seen = seen || std::fabs(edges[j] - t) <= 1e-12 * (1.0 + std::fabs(t));
      if (seen) continue;
      if (n == kMaxEdges) return -1;
      edges[n++] = t;
    }
  }
  // Insertion sort (at most kMaxEdges values).
  for (int i = 1; i < n; ++i)
    for (int j = i; j > 0 && edges[j] < edges[j - 1]; --j) std::swap(edges[j], edges[j - 1]);
  return n;
}

// The integral of exp(B - B(mode)) over the pieces between the edges. Returns 1 on failure.
int integratePieces(const OneFactorMaxRecord& r, PreciseFactor& f, double zMode, double width, double edgeWidth,
                    const double* edges, int n, double* total) {
  double sum = 0.0;
  for (int k = 0; k <= n; ++k) {
    const bool first = k == 0, last = k == n;
    const double a = first ? -HUGE_VAL : edges[k - 1];
    const double b = last ? HUGE_VAL : edges[k];
    // The end nearest the mode (or the mode itself) and its value.
    const double nearest = zMode < a ? a : (zMode > b ? b : zMode);
    double logNear = 0.0;
    if (!preciseLogIntegrand(r, f.e, nearest, logNear)) return 1;
    if (logNear - f.shift < kPieceDrop) continue;
    // The walk starts at the mode when the piece holds it (the step giving nodes a peak's width
    // apart there), else half an edge's width inside the end nearest the mode, where the
    // integrand may change within that width (unit steps in u: nodes e^(+-k) times as far).
    const bool holdsMode = nearest == zMode;
    double value = 0.0;
    if (first || last) {
      // A half-line from the edge outwards: for the lower one, z = -x over x >= -edge.
      f.sign = first ? -1.0 : 1.0;
      const double lower = first ? -b : a;
      const double d = holdsMode ? std::fabs(zMode - (first ? b : a)) : 0.5 * edgeWidth;
      if (!(d > 0.0)) return 1;
      TrapezoidRequest t = preciseRequest(f, kMapHalfLine, lower + d, holdsMode ? std::fmin(1.0, width / d) : 1.0);
      t.lower = lower;
      t.strict = 0;  // a node rounded onto the edge adds nothing (its share is below the rounding of z)
      if (trapezoidIntegrate(&t, &value) != 0) return 1;
    } else {
      f.sign = 1.0;
      const double length = b - a;
      const double inside = std::fmin(0.5 * edgeWidth, 0.25 * length);
      const double x0 = holdsMode ? std::fmin(std::fmax(zMode, a + 1e-3 * length), b - 1e-3 * length)
                                  : (nearest == a ? a + inside : b - inside);
      const double slope = (x0 - a) * (b - x0) / length;  // dx/du at x0
      TrapezoidRequest t = preciseRequest(f, kMapInterval, x0, holdsMode ? std::fmin(1.0, width / slope) : 1.0);
      t.lower = a;
      t.upper = b;
      t.strict = 0;
      if (trapezoidIntegrate(&t, &value) != 0) return 1;
    }
    sum += value;
  }
  f.sign = 1.0;
  *total = sum;
  return 0;
}

// P_inf at e by the precise rule, not clamped. Returns 1 for a NaN or (two-sided) negative e, or
// when the mode cannot be located or the rule fails.
int preciseInfiniteProbability(const OneFactorMaxRecord& r, double e, double* p) {
  if (std::isnan(e) || (r.sidedness == kTwoSided && e < 0.0)) return 1;
  if (r.sidedness != kOneSided && r.sidedness != kTwoSided) return 1;
  if (r.sidedness == kTwoSided && e == 0.0) {
    *p = r.totalMultiplicity > 0.0 ? 0.0 : 1.0;
    return 0;
  }
  if (std::isinf(e)) {
    *p = e > 0.0 || !(r.totalMultiplicity > 0.0) ? 1.0 : 0.0;
    return 0;
  }
  // One-sided, P <= P(Z_i <= e) = Phi(e) for any statistic: below the smallest double when
  // e < -38.5 (where the mode may lie beyond the search's reach).
  if (r.sidedness == kOneSided && e < -38.5 && r.totalMultiplicity > 0.0) {
    *p = 0.0;
    return 0;
  }
  Peak peak{};
  if (!locatePeak(r, e, 0.0, peak)) return 1;
  const double zMode = peak.x * r.invQ1;
  const double width = peak.width * r.invQ1;  // 1/sqrt(k) <= 1
  PreciseFactor f{&r, e, 0.0, 1.0};
  if (!preciseLogIntegrand(r, e, zMode, f.shift)) return 1;
  if (f.shift < kLogSmallest) {
    *p = 0.0;
    return 0;
  }
  double edges[kMaxEdges];
  double edgeWidth = width;
  const int n = sharpEdges(r, e, zMode, width, edges, edgeWidth);
  if (n < 0) return 1;
  double value = 0.0;
  if (n > 0) {
    if (integratePieces(r, f, zMode, width, edgeWidth, edges, n, &value) != 0) return 1;
  } else {
    TrapezoidRequest t = preciseRequest(f, kMapLine, zMode, width);
    if (trapezoidIntegrate(&t, &value) != 0) return 1;
  }
  *p = moduleExp(f.shift) * value;
  return 0;
}

int conditionalProbability(double a, void* user, double* p) {
  OneFactorMaxRecord& r = *static_cast<OneFactorMaxRecord*>(user);
  r.scaledCritical = a;
  return infiniteProbability(r, a, p);
}

int preciseConditionalProbability(double a, void* user, double* p) {
  OneFactorMaxRecord& r = *static_cast<OneFactorMaxRecord*>(user);
  r.scaledCritical = a;
  return preciseInfiniteProbability(r, a, p);
}

int probabilityAt(OneFactorMaxRecord& r) {
  const double c = r.criticalValue;
  if (std::isnan(c)) return 1;
  const bool precise = preciseEvaluationActive();
  if (r.infinite) {
    r.scaledCritical = c;
    double p = 0.0;
    if (precise) {
      if (preciseInfiniteProbability(r, c, &p) != 0) return 1;
      p = clampProbability(p);
    } else if (infiniteProbability(r, c, &p) != 0) {
      return 1;
    }
    r.probability = p;
    return 0;
  }
  if (r.halfNu < 0.5 || r.groups < 1) {  // nu < 1 (as initialised)
    r.probability = missingValue();
    return 1;
  }
  if (r.sidedness == kTwoSided) {
    if (c < 0.0) {
      r.probability = missingValue();
      return 1;
    }
    if (c == 0.0) {
      r.probability = 0.0;
      return 0;
    }
  }
  r.criticalOverSqrtHalfNu = c * r.invSqrtHalfNu;
  double p = 0.0;
  if (precise) {  // the chi mixing of the precise rules (dist/precise_probability.h)
    // One-sided below c = -2 the walk starts where the scaled value c sqrt(x/(nu/2)) is -2: at the
    // density's mode the conditional probability may underflow (a million statistics at c = -30),
    // while the mixture's mass lies at small x.
    const double start = r.sidedness == kOneSided && c < -2.0 ? r.halfNu * (4.0 / (c * c)) : r.halfNu;
    if (preciseGammaMixtureFrom(r.nu, c, start, preciseConditionalProbability, &r, &p) != 0) return 1;
  } else if (studentizedMixtureProbability(factorMixing(r, c, conditionalProbability, &r), &p) != 0) {
    return 1;
  }
  r.probability = clampProbability(p);
  return 0;
}

int startCallback(RootFindRequest* q) {
  const OneFactorMaxRecord& r = *static_cast<OneFactorMaxRecord*>(q->distribution);
  const double p = r.savedTarget;
  const double m = r.totalMultiplicity;
  if (!(m > 0.0)) return 1;
  if (r.sidedness == kOneSided) {
    q->x0 = normalQuantile(modulePow(p, 1.0 / m));
  } else {
    q->x0 = normalQuantile(0.5 + 0.5 * modulePow(p, 1.0 / std::sqrt(m)));
  }
  q->upFactor = 1.5;
  q->downFactor = 0.5;
  return 0;
}

int evaluateCallback(RootFindRequest* q) {
  OneFactorMaxRecord& r = *static_cast<OneFactorMaxRecord*>(q->distribution);
  r.criticalValue = q->trial;
  return probabilityAt(r);
}

}  // namespace

// Not through runMaxStatisticRequest (dist/max_statistic_request.h): after a failed
// initialisation on a probability request this family leaves the record's probability as the
// caller gave it, where the template writes the missing value; routing it through the template
// would change what a caller reads after that failure. The prologue is otherwise the same.
int oneFactorMaxDistribution(OneFactorMaxRecord* record) {
  OneFactorMaxRecord& r = *record;
  const bool wantProbability = (r.requestFlags & kRequestProbability) != 0;
  const bool wantCritical = !wantProbability && (r.requestFlags & kRequestCriticalValue) != 0;
  if ((r.state & kStateInitialised) == 0 && initialise(r) != 0) {
    if (wantCritical) r.criticalValue = missingValue();
    return 1;
  }
  if (wantProbability) return probabilityAt(r);
  if (!wantCritical) return 1;
  const double target = r.probability;
  if (std::isnan(target) || !(target >= kTargetLowest) || !(target <= kTargetHighest)) {
    r.criticalValue = missingValue();
    return 1;
  }
  r.savedTarget = target;
  double root = 0.0;
  const int status = findCriticalValue(&r, &r.probability,
                                       r.sidedness == kOneSided ? kInterpolateLinear : kInterpolateGeometric,
                                       1e-5, 1e-10, -1.7976931348623157e308, startCallback, evaluateCallback, &root);
  r.criticalValue = root;
  return status;
}

}  // namespace zu
