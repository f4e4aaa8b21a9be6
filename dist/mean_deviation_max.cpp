// The maximum absolute standardized deviation of k means from their weighted mean (analysis of
// means; Nelson, J. Quality Technology 15 (1983) 40-44, and Technometrics 35 (1993) 61-71).
//
// The deviations D_i = X_i - sum_j m_j w_j X_j / S, standardized, have correlations
// -b_i b_j/(a_i a_j) with a_i = sqrt(1 - w_i/S), b_i = sqrt(w_i/S). Negative correlations are
// produced by an imaginary common factor: D_i/a_i ~ (a_i Z_i + i b_i W)/a_i formally, so
//   P(max |D_i| <= c) = E_W prod_i [2 Re Phi(c a_i - i b_i W) - 1]^m_i
//                     = 2 int_0^inf phi(x) prod_i F_i(x)^m_i dx,
// the integrand being even in x. F_i(x) = Re[exp(zeta^2) w(zeta)] - 1 with
// zeta = -(b_i x + i c a_i)/sqrt2 and w the Faddeeva function, which grows like
// exp(b_i^2 x^2/2): every factor is carried as a scaled value times e^n (n a whole number in a
// double) and the powers are formed by repeated squaring with binary renormalisation, so nothing
// overflows; the exponents add up with -x^2/2 before the single exponential at the end.
//
// Accuracy (tests/maxdist/mean_deviation_test.cpp, test output "anom k=3 vs mpmath" and
// "anom k>3 vs mpmath"): against mpmath (data/reference/maxdist_reference.csv, range_mpmath.csv)
// the prescribed integration (trapezoid on x = e^u, eps 1e-8, convergence test 1e-6 relative) of
// an integrand that decays only like x^-k limits k = 3 to about 3e-7 absolute (held to 5e-7);
// k >= 4 reach 1e-8 at infinite nu (held to 2e-8), and the chi mixing at finite nu adds up to
// 4.7e-8 measured (held to 1e-7). Against R's mvtnorm (Genz-Bretz, error estimates up to 5e-6,
// data/reference/range_reference.csv) within 2e-5. Critical values within the root finder's
// tolerance (1e-4 in P, or a last step below 1e-4 relative in c) plus the method's error. The
// published 5 % points of data/published_anom/ (k = 2..13, nu = 2..60 and infinite) are
// reproduced to one unit of their last digit, except six entries that R's mvtnorm shows to be
// misprinted (tests/maxdist/published_anom_test.cpp, data/README.md).
#include "dist/mean_deviation_max.h"

#include <cmath>
#include <limits>
#include <utility>

#include "dist/elementary.h"
#include "dist/f_t.h"
#include "dist/faddeeva.h"
#include "dist/gamma.h"
#include "dist/integrate.h"
#include "dist/max_statistic_request.h"
#include "dist/normal.h"
#include "dist/one_factor_max.h"
#include "dist/precise_mean_deviation.h"
#include "dist/precise_probability.h"
#include "dist/root_find.h"
#include "zuvarta/common.h"
#include "zuvarta/numeric.h"

namespace zu {
namespace {

constexpr double kTwoOverSqrt2Pi = 0.7978845608028654;
constexpr double kTinyTerm = kSqrtSmallestNormal;
constexpr double kInvSqrt2 = 0.7071067811865476;
constexpr double kExponentLimit = 706.782712893384;
constexpr double kLn2 = 0.6931471805599453;
constexpr double kWeightFloor = kSqrtUnitRoundoff;
constexpr double kMeanDeviationTargetHighest = 0.9999999894632878;

// A value v 2^binary (binary a whole number).
struct Scaled {
  double value;
  double binary;
};

// One factor F(x) = Re[exp(zeta^2) w(zeta)] - 1, zeta = -(b x + i c a)/sqrt2 = X + iY. With
// w(zeta) = (re + i im) e^n (faddeeva) and exp(zeta^2) = e^(X^2 - Y^2) (cos theta + i sin theta),
// theta = 2XY = b x c a, F = e^r core - 1, r = X^2 - Y^2 + n, core = re cos theta - im sin theta.
//  r <= 40 ("moderate"): F is formed as a double, value = e^r core - 1, natural = 0.
//  r > 40 ("large", the 1 is below the last bit): F = (core - e^-r) e^(n - Y^2) e^(X^2); value =
//   core - e^-r, natural = n - Y^2, and the factor e^(X^2) = e^(b^2 x^2/2) is left to the caller,
//   who sums these exponents with -x^2/2 analytically (X^2 itself loses all its fractional bits
//   beyond x ~ 1e8, where the integrand is still walked).
struct Factor {
  double value;
  double natural;
  bool large;
};

int deviationFactor(double x, double a, double b, double c, Factor& f) {
  const double re = -b * x * kInvSqrt2;
  const double im = -c * a * kInvSqrt2;
  FaddeevaRecord z;
  z.x = re;
  z.y = im;
  if (faddeeva(z) != 0) return 1;
  const double imSquare = im * im;
  const double r = (re * re - imSquare) + static_cast<double>(z.exponent);
  const double theta = b * x * c * a;
  const double core = z.re * std::cos(theta) - z.im * std::sin(theta);
  if (r <= 40.0) {
    f = {moduleExp(r) * core - 1.0, 0.0, false};
  } else {
    f = {core - moduleExp(-r), static_cast<double>(z.exponent) - imSquare, true};
  }
  return 0;
}

// (value)^m for a whole m >= 0 by repeated squaring, renormalised (frexp) after every product.
Scaled powerScaled(double value, long long m) {
  int e = 0;
  double base = std::frexp(value, &e);
  double baseBinary = e;
  double result = 1.0, resultBinary = 0.0;
  while (m > 0) {
    if (m & 1) {
      result *= base;
      resultBinary += baseBinary;
      result = std::frexp(result, &e);
      resultBinary += e;
    }
    m >>= 1;
    if (m > 0) {
      base *= base;
      baseBinary *= 2.0;
      base = std::frexp(base, &e);
      baseBinary += e;
    }
  }
  return {result, resultBinary};
}

struct Integral {
  MeanDeviationMaxRecord* record;
  double c;        // the (scaled) critical value of this integral
  double deficit;  // sum m_i b_i^2 - 1: 0 for equal weights, (T - S)/S for weights (S = 1.000000000001 T)
};

// 0.7978845608028654 e^E prod F_i^m_i + 1.491668147e-154 e^(-x^2/2), E = sum m_i n_i - x^2/2 with
// n_i the natural exponents of the factors. The large factors' e^(b_i^2 x^2/2) join -x^2/2 as
// (x^2/2)(deficit - sum over moderate factors of m_i b_i^2), exact where the separate sum of
// b_i^2 x^2/2 terms and -x^2/2 would cancel to nothing.
int deviationIntegrand(double x, void* user, double* out) {
  const Integral& g = *static_cast<const Integral*>(user);
  const MeanDeviationMaxRecord& r = *g.record;
  const double halfSquare = 0.5 * (x * x);
  double product = 1.0, binary = 0.0, natural = 0.0, shareModerate = 0.0;
  Factor f;
  if (r.bValues == nullptr) {  // equal weights: one factor serves all k means
    if (deviationFactor(x, r.a, r.b, g.c, f) != 0) return 1;
    const Scaled p = powerScaled(f.value, r.k);
    product = p.value;
    binary = p.binary;
    natural = r.k * f.natural;
    if (!f.large) shareModerate = r.k * (r.b * r.b);
  } else {
    for (int i = 0; i < r.groups; ++i) {
      const long long m = r.multiplicities != nullptr ? r.multiplicities[i] : 1;
      if (m == 0) continue;
      const double b = r.bValues[i];
      if (deviationFactor(x, r.aValues[i], b, g.c, f) != 0) return 1;
      const Scaled p = powerScaled(f.value, m);
      product *= p.value;
      binary += p.binary;
      int e = 0;
      product = std::frexp(product, &e);
      binary += e;
      natural += static_cast<double>(m) * f.natural;
      if (!f.large) shareModerate += static_cast<double>(m) * (b * b);
    }
  }
  natural += halfSquare * (g.deficit - shareModerate);
  if (natural > kExponentLimit) return 1;
  const double exponent = natural + binary * kLn2;
  if (exponent > kExponentLimit) return 1;
  *out = kTwoOverSqrt2Pi * moduleExp(exponent) * product + kTinyTerm * moduleExp(-halfSquare);
  return 0;
}

// sum m_i b_i^2 - 1 of the record (see Integral).
double weightDeficit(const MeanDeviationMaxRecord& r) {
  if (r.bValues == nullptr) return 0.0;
  double total = 0.0;
  for (int i = 0; i < r.groups; ++i) {
    const std::int32_t m = r.multiplicities != nullptr ? r.multiplicities[i] : 1;
    total += m * r.weights[i];
  }
  const double scaled = total * 1.000000000001;
  return (total - scaled) / scaled;
}

// Precise rule for three means. Their deviations lie in a plane: scaled as Y_i with standard
// deviations a_i and b_1 Y_1 + b_2 Y_2 + b_3 Y_3 = 0, (Y_1, Y_2) is bivariate normal (Y_2 given
// Y_1 = y has mean -b_1 b_2 y/a_1^2 and sd s = sqrt(a_2^2 - (b_1 b_2/a_1)^2)) and |Y_3| <= c a_3
// is the band |b_1 y + b_2 Y_2| <= c a_3 b_3, so
//   P(c) = int_{|y| <= c a_1} phi(y/a_1)/a_1 [Phi((hi - mu)/s) - Phi((lo - mu)/s)] dy,
//   lo = max(-c a_2, (-c a_3 b_3 - b_1 y)/b_2), hi = min(c a_2, (c a_3 b_3 - b_1 y)/b_2).
// The integrand is analytic between the points where lo or hi switch branch; each piece is taken
// by the trapezoidal rule on the interval map (eps 1e-14), which converges geometrically. The
// general integrand's x^-3 tail, oscillating, would need millions of nodes for the same accuracy.
struct PlanarThree {
  double a[3], b[3], c, mu, s;
};

int planarIntegrand(double y, void* user, double* out) {
  const PlanarThree& q = *static_cast<const PlanarThree*>(user);
  const double h3 = q.c * q.a[2] * q.b[2];
  const double lo = std::fmax(-q.c * q.a[1], (-h3 - q.b[0] * y) / q.b[1]);
  const double hi = std::fmin(q.c * q.a[1], (h3 - q.b[0] * y) / q.b[1]);
  if (!(hi > lo)) {
    *out = 0.0;
    return 0;
  }
  const double mean = q.mu * y;
  const double z = y / q.a[0];
  *out = 0.3989422804014327 * moduleExp(-(0.5 * (z * z))) / q.a[0] *
         normalCdfDifference((hi - mean) / q.s, (lo - mean) / q.s, (hi - lo) / q.s);
  return 0;
}

int preciseThreeMeans(const MeanDeviationMaxRecord& r, double c, double* p) {
  double w[3] = {1.0, 1.0, 1.0};
  if (r.bValues != nullptr) {  // expand the groups to three means; the exact total (no 1e-12 inflation)
    int n = 0;
    for (int i = 0; i < r.groups; ++i) {
      const std::int32_t m = r.multiplicities != nullptr ? r.multiplicities[i] : 1;
      for (std::int32_t j = 0; j < m; ++j) {
        if (n == 3) return 1;
        w[n++] = r.weights[i];
      }
    }
    if (n != 3) return 1;
  }
  const double total = w[0] + w[1] + w[2];
  PlanarThree q{};
  for (int i = 0; i < 3; ++i) {
    q.a[i] = std::sqrt(1.0 - w[i] / total);
    q.b[i] = std::sqrt(w[i] / total);
  }
  q.c = c;
  q.mu = -q.b[0] * q.b[1] / (q.a[0] * q.a[0]);
  const double ratio = q.b[0] * q.b[1] / q.a[0];
  q.s = std::sqrt(q.a[1] * q.a[1] - ratio * ratio);
  if (c == 0.0) {
    *p = 0.0;
    return 0;
  }
  // Break points: the ends +-c a_1 and where a bound of Y_2 changes branch.
  double cuts[7];
  int n = 0;
  const double end = c * q.a[0];
  cuts[n++] = -end;
  cuts[n++] = end;
  const double h3 = c * q.a[2] * q.b[2];
  for (double s1 : {-1.0, 1.0}) {
    for (double s2 : {-1.0, 1.0}) {
      const double y = (s1 * h3 - s2 * c * q.a[1] * q.b[1]) / q.b[0];
      if (y > -end && y < end) cuts[n++] = y;
    }
  }
  for (int i = 1; i < n; ++i)  // a handful of points: insertion sort
    for (int j = i; j > 0 && cuts[j - 1] > cuts[j]; --j) std::swap(cuts[j - 1], cuts[j]);
  double sum = 0.0;
  for (int i = 0; i + 1 < n; ++i) {
    if (!(cuts[i + 1] > cuts[i])) continue;
    TrapezoidRequest t{};
    t.tolerance = 1e-14;
    t.lower = cuts[i];
    t.upper = cuts[i + 1];
    t.x0 = 0.5 * (cuts[i] + cuts[i + 1]);
    t.step = 1.0;
    t.halvings = 20;
    t.map = kMapInterval;
    t.testMode = 0;
    t.strict = 0;
    t.user = &q;
    t.integrand = planarIntegrand;
    t.nodeCap = 1 << 20;
    t.toleranceKey = kToleranceKeyThreeQuarters;
    double value = 0.0;
    if (trapezoidIntegrate(&t, &value) != 0) {
      // A piece on which the integrand vanishes (the band misses it) is a zero, not a failure.
      double mid = 0.0;
      if (planarIntegrand(t.x0, &q, &mid) != 0 || mid != 0.0) return 1;
      value = 0.0;
    }
    sum += value;
  }
  *p = sum;
  return 0;
}

// Whether the trapezoid rule at a precise tolerance serves this request: three means (the planar
// form), or equal weights. Four or more means with given weights have their own precise rule
// (dist/precise_mean_deviation.h): on the real axis the integrand decays only like x^-k while it
// oscillates, which no tolerance of this rule reaches in reasonable time.
bool preciseRuleApplies(const MeanDeviationMaxRecord& r) {
  return preciseEvaluationActive() && (r.k == 3 || (r.structure & kMeanDeviationEqualWeights) != 0);
}

// Infinite-nu probability for k > 2 at the scaled critical value a, clamped to [0, 1].
int infiniteProbability(MeanDeviationMaxRecord& r, double a, double* p) {
  if (std::isnan(a) || a < 0.0) return 1;
  r.scaledCritical = a;
  if (r.k == 3 && preciseEvaluationActive()) {
    double value = 0.0;
    if (preciseThreeMeans(r, a, &value) != 0) return 1;
    *p = value < 0.0 ? 0.0 : (value > 1.0 ? 1.0 : value);
    return 0;
  }
  Integral g{&r, a, weightDeficit(r)};
  TrapezoidRequest t{};
  t.tolerance = 1e-8;
  t.lower = 0.0;
  t.x0 = 1.0;
  t.step = 1.0;
  t.halvings = 10;
  if (preciseRuleApplies(r)) {  // the precise rule (dist/precise_probability.h)
    t.tolerance = 1e-14;
    t.halvings = 20;
    t.nodeCap = 1 << 20;
  }
  t.map = kMapHalfLine;
  t.testMode = 0;
  t.strict = 1;
  t.user = &g;
  t.integrand = deviationIntegrand;
  t.toleranceKey = kToleranceKeyThreeQuarters;
  double value = 0.0;
  if (trapezoidIntegrate(&t, &value) != 0) return 1;
  *p = value < 0.0 ? 0.0 : (value > 1.0 ? 1.0 : value);
  return 0;
}

int conditionalProbability(double a, void* user, double* p) {
  return infiniteProbability(*static_cast<MeanDeviationMaxRecord*>(user), a, p);
}

int probabilityAt(MeanDeviationMaxRecord& r) {
  const double c = r.criticalValue;
  if (std::isnan(c) || c < 0.0) return 1;
  double p = 0.0;
  if (r.k == 2) {
    if (r.infinite) {
      p = erf(c * kInvSqrt2);
    } else if (tTwoSidedProbability(c, r.nu, p) != 0) {
      return 1;
    }
    r.probability = clampProbability(p);
    return 0;
  }
  if (preciseEvaluationActive() && r.k >= 4 && r.bValues != nullptr &&
      (r.structure & kMeanDeviationEqualWeights) == 0) {
    const double nu = r.infinite ? std::numeric_limits<double>::quiet_NaN() : r.nu;
    if (preciseMeanDeviation(r.weights, r.multiplicities, r.groups, nu, c, &p) != 0) return 1;
    r.probability = clampProbability(p);
    return 0;
  }
  if (r.infinite) {
    if (infiniteProbability(r, c, &p) != 0) return 1;
    r.probability = clampProbability(p);
    return 0;
  }
  r.criticalOverSqrtHalfNu = c * r.invSqrtHalfNu;
  // Start from the range families' settings; this family mixes with its own: tolerance 1e-8,
  // start sqrt(max(nu/2, 1)), 12 halvings, the trapezoid path while nu < 50, densities below
  // 1e-8 skipped and conditional probabilities floored at 1e-8.
  if (preciseRuleApplies(r)) {
    if (preciseGammaMixture(r.nu, c, conditionalProbability, &r, &p) != 0) return 1;
    r.probability = clampProbability(p);
    return 0;
  }
  StudentizedMixture m = rangeMixing(r, c, conditionalProbability, &r);
  m.tolerance = 1e-8;
  m.start = std::sqrt(r.halfNu > 1.0 ? r.halfNu : 1.0);
  m.halvings = 12;
  m.forceTrapezoidBelowNu = 50.0;
  m.floor = 1e-8;
  m.skipDensityBelow = 1e-8;
  if (studentizedMixtureProbability(m, &p) != 0) return 1;
  r.probability = clampProbability(p);
  return 0;
}

int initialise(MeanDeviationMaxRecord& r) {
  if (r.k < 2) return 1;
  r.infinite = isInfiniteDegreesOfFreedom(r.nu) ? 1 : 0;
  if (!r.infinite) {
    if (!(r.nu > 0.0)) return 1;
    setMixingConstants(r);
  }
  r.bValues = nullptr;
  r.aValues = nullptr;
  if ((r.structure & kMeanDeviationEqualWeights) != 0) {
    r.rho = -1.0 / (r.k - 1);
    r.a = 1.0 / std::sqrt(1.0 - r.rho);
    r.b = std::sqrt(-r.rho) * r.a;
  } else if ((r.structure & kMeanDeviationWeightsGiven) != 0) {
    if (r.workspace == nullptr || r.weights == nullptr) return 1;
    double* b = static_cast<double*>(r.workspace);
    double* a = b + r.k;
    std::int32_t* counts = reinterpret_cast<std::int32_t*>(a + r.k);
    if (r.merge != 0 && r.merged == 0) {
      r.groups = mergeEqualValues(r.weights, r.k, -1, 1e-12, counts);
      r.multiplicities = counts;
      r.merged = 1;
    } else if (r.multiplicities == nullptr) {
      r.groups = r.k;
    }
    const int g = r.groups;
    if (g < 1 || g > r.k) return 1;
    double smallest = 0.0, largest = 0.0, total = 0.0;
    for (int i = 0; i < g; ++i) {
      const double w = r.weights[i];
      if (std::isnan(w) || !(w > kWeightFloor) || !(w < 1e300)) return 1;
      const std::int32_t m = r.multiplicities != nullptr ? r.multiplicities[i] : 1;
      if (m < 0) return 1;
      if (i == 0 || w < smallest) smallest = w;
      if (i == 0 || w > largest) largest = w;
      total += m * w;
    }
    if (smallest < 1e-6 * largest) return 1;
    total *= 1.000000000001;  // weightDeficit repeats this sum
    for (int i = 0; i < g; ++i) {
      const double share = r.weights[i] / total;
      if (!(share < 1.0)) return 1;  // one group carries all the weight
      a[i] = std::sqrt(1.0 - share);
      b[i] = std::sqrt(share);
    }
    r.bValues = b;
    r.aValues = a;
  } else {
    return 1;
  }
  r.state |= kStateInitialised;
  return 0;
}

int startCallback(RootFindRequest* q) {
  const MeanDeviationMaxRecord& r = *static_cast<MeanDeviationMaxRecord*>(q->distribution);
  const double z = normalQuantile(0.5 + 0.5 * r.savedTarget);
  const double beta = 0.4382940200433 * z + 1.0;
  if (r.infinite) {
    q->x0 = 1.4628495308027 * beta;
  } else {
    const double nu = r.nu;
    const double z2 = z * z;
    const double t = z + (z * (1.0 + z2) / 4.0 + z * (5.0 * z2 * z2 + 16.0 * z2 + 3.0) / (96.0 * nu)) / nu;
    const double e = t * std::log(static_cast<double>(r.k)) / std::sqrt(nu);
    q->x0 = beta * (1.4628495308027 + 0.26571404099295 * e) / (1.0 + 0.012120093755524 * e);
  }
  q->upFactor = 1.5;
  q->downFactor = 0.7;
  return 0;
}

int evaluateCallback(RootFindRequest* q) {
  MeanDeviationMaxRecord& r = *static_cast<MeanDeviationMaxRecord*>(q->distribution);
  r.criticalValue = q->trial;
  return probabilityAt(r);
}

}  // namespace

int meanDeviationMaxDistribution(MeanDeviationMaxRecord* record) {
  MeanDeviationMaxRecord& r = *record;
  return runMaxStatisticRequest(
      r, [&] { return initialise(r); }, [&] { return probabilityAt(r); }, 
      // This family admits any target in (0, 0.9999999894632878].
      [](double target) { return target > 0.0 && target <= kMeanDeviationTargetHighest; },
      [&](double target) {
        if (r.k == 2) {
          // Closed forms: the two-sided normal or t point.
          if (r.infinite) {
            r.criticalValue = normalQuantile(0.5 + 0.5 * target);
            return 0;
          }
          double c = 0.0;
          if (tTwoSidedQuantile(target, r.nu, c) != 0) {
            r.criticalValue = missingValue();
            return 1;
          }
          r.criticalValue = c;
          return 0;
        }
        double root = 0.0;
        const int status = findCriticalValue(&r, &r.probability, kInterpolateGeometric, 1e-4, 1e-8, 0.0,
                                             startCallback, evaluateCallback, &root);
        r.criticalValue = root;
        return status;
      });
}

int mergeEqualValues(double* values, int count, int direction, double tolerance, std::int32_t* counts) {
  if (count <= 0) return 0;
  if (std::isnan(tolerance) || std::isless(tolerance, 1e-12)) tolerance = 1e-12;
  if (direction == -1 || direction == 1) {
    // Shell's method with gaps count/2, count/4, ..., 1. Quiet comparisons: a NaN stays put.
    for (int gap = count / 2; gap >= 1; gap /= 2) {
      for (int i = gap; i < count; ++i) {
        const double v = values[i];
        int j = i;
        while (j >= gap && (direction == -1 ? std::isgreater(values[j - gap], v) : std::isless(values[j - gap], v))) {
          values[j] = values[j - gap];
          j -= gap;
        }
        values[j] = v;
      }
    }
  }
  int runs = 0;
  double first = values[0];
  std::int32_t length = 1;
  for (int i = 1; i < count; ++i) {
    const double v = values[i];
    const bool same = (first == 0.0 && v == 0.0) ||
                      std::isless(std::fabs(v - first), tolerance * std::fmax(std::fabs(first), std::fabs(v)));
    if (same) {
      ++length;
    } else {
      values[runs] = first;
      counts[runs] = length;
      ++runs;
      first = v;
      length = 1;
    }
  }
  values[runs] = first;
  counts[runs] = length;
  return runs + 1;
}

}  // namespace zu
