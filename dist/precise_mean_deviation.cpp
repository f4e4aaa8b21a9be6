// Precise analysis of means with given weights: the complex-Phi integral on [0, X] and, beyond X,
// term by term along rays into the complex plane (see the header).
#include "dist/precise_mean_deviation.h"

#include <cmath>
#include <complex>
#include <new>
#include <vector>

#include "dist/elementary.h"
#include "dist/faddeeva.h"
#include "dist/integrate.h"
#include "dist/precise_probability.h"
#include "zuvarta/numeric.h"

namespace zu {
namespace {

using Complex = std::complex<double>;

constexpr double kInvSqrt2 = 0.7071067811865476;
constexpr double kInvSqrt2Pi = 0.3989422804014327;
constexpr double kLn2 = 0.6931471805599453;
constexpr double kPanelTolerance = 1e-15;   // |GL20 - GL12| accepted on a panel (absolute)
constexpr double kRayNegligible = 1e-16;    // a ray panel with int |f| below this ends the ray
constexpr double kZeroFrequency = 1e-9;     // |Omega| below this times sum m theta: real axis
constexpr double kSplitLimit = 1e6;         // largest X accepted
constexpr double kImaginaryLimit = 1e-10;   // the tail's imaginary part must cancel to this
constexpr long long kTermLimit = 65536;
constexpr int kDepthLimit = 40;
constexpr int kRayPanels = 80;
constexpr int kCoarseNodes = 12;
constexpr int kFineNodes = 20;

// Gauss-Legendre rule of n points on [-1, 1], by Newton's iteration on the three-term recurrence
// from Tricomi's start (nodes and weights to a few units of the last place).
struct Rule {
  int n = 0;
  double x[24] = {};
  double w[24] = {};
};

Rule legendre(int n) {
  Rule r;
  r.n = n;
  const double pi = 3.141592653589793;
  for (int i = 0; i < n; ++i) {
    double x = std::cos(pi * (i + 0.75) / (n + 0.5));
    double dp = 1.0;
    for (int it = 0; it < 100; ++it) {
      double p0 = 1.0, p1 = x;
      for (int j = 2; j <= n; ++j) {
        const double p2 = ((2 * j - 1) * x * p1 - (j - 1) * p0) / j;
        p0 = p1;
        p1 = p2;
      }
      dp = n * (x * p1 - p0) / (x * x - 1.0);
      const double dx = p1 / dp;
      x -= dx;
      if (std::fabs(dx) <= 1e-16) break;
    }
    r.x[i] = x;
    r.w[i] = 2.0 / ((1.0 - x * x) * dp * dp);
  }
  return r;
}

const Rule& coarseRule() {
  static const Rule r = legendre(kCoarseNodes);
  return r;
}
const Rule& fineRule() {
  static const Rule r = legendre(kFineNodes);
  return r;
}

double magnitude(double v) { return std::fabs(v); }
double magnitude(const Complex& v) { return std::abs(v); }

// Adds int_lo^hi f to *sum and int |f| to *absSum: the fine (kFineNodes) rule where it agrees
// with the coarse (kCoarseNodes) rule to `tolerance`, else both halves with half the tolerance
// each. f(x, &value) returns 0 or a failure. Returns 0, or 1 on a failure of f or beyond kDepthLimit bisections.
template <class T, class F>
int adaptive(const F& f, double lo, double hi, double tolerance, int depth, T* sum, double* absSum) {
  const Rule& r8 = coarseRule();
  const Rule& r16 = fineRule();
  const double half = 0.5 * (hi - lo), mid = 0.5 * (hi + lo);
  T q8{}, q16{};
  double a16 = 0.0;
  for (int i = 0; i < r8.n; ++i) {
    T v{};
    if (f(mid + half * r8.x[i], &v) != 0) return 1;
    q8 += r8.w[i] * v;
  }
  for (int i = 0; i < r16.n; ++i) {
    T v{};
    if (f(mid + half * r16.x[i], &v) != 0) return 1;
    q16 += r16.w[i] * v;
    a16 += r16.w[i] * magnitude(v);
  }
  q8 *= half;
  q16 *= half;
  a16 *= std::fabs(half);
  const double gap = magnitude(q16 - q8);
  if (std::isnan(gap)) return 1;
  if (gap <= tolerance) {
    *sum += q16;
    *absSum += a16;
    return 0;
  }
  if (depth >= kDepthLimit) return 1;
  if (adaptive(f, lo, mid, 0.5 * tolerance, depth + 1, sum, absSum) != 0) return 1;
  return adaptive(f, mid, hi, 0.5 * tolerance, depth + 1, sum, absSum);
}

struct Group {
  double a, b, theta;
  long long m;
  double logScale;  // log(1/2) - c^2 a^2 / 2: the factor of A_i and B_i
};

struct Problem {
  std::vector<Group> groups;
  double c = 0.0;
  double means = 0.0;          // k = sum m_i
  double split = 0.0;          // X
  double frequencySum = 0.0;   // sum m theta
  std::vector<signed char> termClass;  // per term (last group fastest): +1, -1 or 0 by sign of Omega
  // Scratch for one node of the rays: per group, log magnitude and phasor of the m + 1 choices.
  std::vector<std::vector<double>> logPart;
  std::vector<std::vector<Complex>> phasePart;
};

// w(z) as log|w| and w/|w|. Returns 1 when faddeeva fails or w vanishes.
int faddeevaPolar(double x, double y, double* logAbs, Complex* unit) {
  FaddeevaRecord r;
  r.x = x;
  r.y = y;
  if (faddeeva(r) != 0) return 1;
  const double modulus = std::hypot(r.re, r.im);
  if (!(modulus > 0.0) || !std::isfinite(modulus)) return 1;
  *logAbs = std::log(modulus) + static_cast<double>(r.exponent);
  *unit = Complex(r.re / modulus, r.im / modulus);
  return 0;
}

// phi(0) prod G_i(x)^m_i on the real axis, G_i = e^(-b^2 x^2/2) - e^(-c^2 a^2/2) Re[e^(i theta x)
// w((b x + i c a)/sqrt2)] (w in the upper half plane: no reflection, no growth).
int nearIntegrand(const Problem& q, double x, double* out) {
  double product = kInvSqrt2Pi;
  for (const Group& g : q.groups) {
    FaddeevaRecord r;
    r.x = g.b * x * kInvSqrt2;
    r.y = q.c * g.a * kInvSqrt2;
    if (faddeeva(r) != 0) return 1;
    const double scale = moduleExp(static_cast<double>(r.exponent) - 0.5 * (q.c * g.a) * (q.c * g.a));
    const double phase = g.theta * x;
    const double value = moduleExp(-0.5 * (g.b * x) * (g.b * x)) - scale * (r.re * std::cos(phase) - r.im * std::sin(phase));
    product *= powInt(value, g.m);
  }
  *out = product;
  return 0;
}

// Sum over the terms of class `wanted` at z of prod_i binom(m_i, j_i) A_i^j_i B_i^(m_i - j_i),
// times phi(0). Each choice is carried as a log magnitude and a phasor, so that the factors
// e^(+-theta Im z), large and small, never meet as doubles; only the whole term is exponentiated.
int rayIntegrand(Problem& q, Complex z, int wanted, Complex* out) {
  const std::size_t n = q.groups.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Group& g = q.groups[i];
    double la = 0.0, lb = 0.0;
    Complex ua, ub;
    const double re = g.b * z.real() * kInvSqrt2, im = g.b * z.imag() * kInvSqrt2, ca = q.c * g.a * kInvSqrt2;
    if (faddeevaPolar(re, im - ca, &la, &ua) != 0 || faddeevaPolar(re, im + ca, &lb, &ub) != 0) return 1;
    ub = -ub;  // B carries the minus sign
    // e^(i theta z): magnitude e^(-theta Im z), phase theta Re z.
    const double growth = g.theta * z.imag();
    const Complex turn = std::polar(1.0, g.theta * z.real());
    const long long m = g.m;
    std::vector<double>& lp = q.logPart[i];
    std::vector<Complex>& pp = q.phasePart[i];
    // Choice j (j factors A): binom(m, j) (1/2 e^(-c^2 a^2/2))^m w_a^j w_b^(m-j) e^(i (m - 2j) theta z).
    double logBinom = 0.0;
    Complex ua_j(1.0, 0.0);
    for (long long j = 0; j <= m; ++j) {
      const double mj = static_cast<double>(m - 2 * j);
      lp[j] = logBinom + static_cast<double>(m) * g.logScale + static_cast<double>(j) * la +
              static_cast<double>(m - j) * lb - mj * growth;
      pp[j] = ua_j;
      if (j < m) {
        logBinom += std::log(static_cast<double>(m - j) / static_cast<double>(j + 1));
        ua_j *= ua;
      }
    }
    // The w_b and e^(i theta Re z) powers: from the top choice down.
    Complex ub_power(1.0, 0.0);
    for (long long j = m; j >= 0; --j) {
      pp[j] *= ub_power;
      ub_power *= ub;
    }
    // Phases e^(i (m - 2j) theta Re z): from turn^m down by turn^-2 per step.
    const Complex down = std::conj(turn) * std::conj(turn);
    Complex power = std::polar(1.0, static_cast<double>(m) * g.theta * z.real());
    for (long long j = 0; j <= m; ++j) {
      pp[j] *= power;
      power *= down;
    }
  }
  // Depth-first over the groups, the last group fastest (the order of termClass).
  Complex sum(0.0, 0.0);
  std::size_t leaf = 0;
  struct Walker {
    Problem& q;
    int wanted;
    std::size_t& leaf;
    Complex& sum;
    void walk(std::size_t i, double logSum, Complex phase) {
      if (i == q.groups.size()) {
        if (q.termClass[leaf] == wanted && logSum > -708.0) sum += moduleExp(logSum) * phase;
        ++leaf;
        return;
      }
      const std::vector<double>& lp = q.logPart[i];
      const std::vector<Complex>& pp = q.phasePart[i];
      for (std::size_t j = 0; j < lp.size(); ++j) walk(i + 1, logSum + lp[j], phase * pp[j]);
    }
  };
  Walker{q, wanted, leaf, sum}.walk(0, 0.0, Complex(1.0, 0.0));
  *out = kInvSqrt2Pi * sum;
  return 0;
}

// Sets up the groups at c; returns 1 for invalid weights or multiplicities.
int buildProblem(const double* weights, const std::int32_t* multiplicities, int groups, double c, Problem& q) {
  if (weights == nullptr || groups < 1 || std::isnan(c) || !(c >= 0.0) || !std::isfinite(c)) return 1;
  double total = 0.0;
  long long k = 0;
  for (int i = 0; i < groups; ++i) {
    const double w = weights[i];
    const std::int32_t m = multiplicities != nullptr ? multiplicities[i] : 1;
    if (std::isnan(w) || !(w > 0.0) || !std::isfinite(w) || m < 0) return 1;
    total += static_cast<double>(m) * w;
    k += m;
  }
  if (k < 2 || !std::isfinite(total)) return 1;
  q.c = c;
  q.means = static_cast<double>(k);
  q.groups.clear();
  long long terms = 1;
  double split = 0.0;
  for (int i = 0; i < groups; ++i) {
    const std::int32_t m = multiplicities != nullptr ? multiplicities[i] : 1;
    if (m == 0) continue;
    const double share = weights[i] / total;
    if (!(share < 1.0)) return 1;  // one mean carries all the weight
    Group g{};
    g.a = std::sqrt(1.0 - share);
    g.b = std::sqrt(share);
    g.theta = c * g.a * g.b;
    g.m = m;
    g.logScale = -kLn2 - 0.5 * (c * g.a) * (c * g.a);
    q.groups.push_back(g);
    terms *= m + 1;
    if (terms > kTermLimit) return 1;
    const double x = (c * g.a + 1.0) / g.b;
    if (x > split) split = x;
    q.frequencySum += static_cast<double>(m) * g.theta;
  }
  if (!(split <= kSplitLimit)) return 1;
  q.split = split;
  // Classes of the terms by the sign of Omega = sum (m_i - 2 j_i) theta_i (last group fastest).
  q.termClass.assign(static_cast<std::size_t>(terms), 0);
  const double zero = kZeroFrequency * q.frequencySum;
  std::vector<long long> j(q.groups.size(), 0);
  for (long long t = 0; t < terms; ++t) {
    double omega = 0.0;
    for (std::size_t i = 0; i < q.groups.size(); ++i)
      omega += static_cast<double>(q.groups[i].m - 2 * j[i]) * q.groups[i].theta;
    q.termClass[static_cast<std::size_t>(t)] = omega > zero ? 1 : (omega < -zero ? -1 : 0);
    for (std::size_t i = q.groups.size(); i-- > 0;) {  // next index, last group fastest
      if (++j[i] <= q.groups[i].m) break;
      j[i] = 0;
    }
  }
  q.logPart.assign(q.groups.size(), {});
  q.phasePart.assign(q.groups.size(), {});
  for (std::size_t i = 0; i < q.groups.size(); ++i) {
    q.logPart[i].assign(static_cast<std::size_t>(q.groups[i].m + 1), 0.0);
    q.phasePart[i].assign(static_cast<std::size_t>(q.groups[i].m + 1), Complex());
  }
  return 0;
}

int infiniteProbability(const double* weights, const std::int32_t* multiplicities, int groups, double c, double* p) {
  Problem q;
  if (buildProblem(weights, multiplicities, groups, c, q) != 0) return 1;
  if (c == 0.0) {
    *p = 0.0;
    return 0;
  }
  // 1 - P <= sum_i m_i P(|Z| > c) (Bonferroni; each D_i/sd(D_i) is standard normal): once that is
  // below 1e-17, P is 1 to within it. Spares the chi mixture its far right, where the nodes
  // would only confirm a 1.
  if (c > 8.0 && q.means * std::erfc(c * kInvSqrt2) <= 1e-17) {
    *p = 1.0;
    return 0;
  }
  // [0, X] in panels of about one unit, or of a quarter period of the fastest oscillation.
  const double width = std::fmin(2.0, 6.283185307179586 / (q.frequencySum + 1e-300));
  const long long panels = static_cast<long long>(std::ceil(q.split / width));
  double nearSum = 0.0, nearAbs = 0.0;
  auto near = [&q](double x, double* v) { return nearIntegrand(q, x, v); };
  for (long long i = 0; i < panels; ++i) {
    const double lo = q.split * static_cast<double>(i) / static_cast<double>(panels);
    const double hi = q.split * static_cast<double>(i + 1) / static_cast<double>(panels);
    if (adaptive(near, lo, hi, kPanelTolerance, 0, &nearSum, &nearAbs) != 0) return 1;
  }
  // Beyond X: each class of terms on its own path, s from 0 in doubling panels.
  Complex tail(0.0, 0.0);
  for (int wanted : {1, -1, 0}) {
    bool present = false;
    for (signed char t : q.termClass) present = present || t == wanted;
    if (!present) continue;
    const Complex direction(1.0, static_cast<double>(wanted));
    auto f = [&q, wanted, direction](double s, Complex* v) {
      Complex value;
      if (rayIntegrand(q, Complex(q.split, 0.0) + s * direction, wanted, &value) != 0) return 1;
      *v = value * direction;
      return 0;
    };
    double lo = 0.0, hi = 2.0;
    bool ended = false;
    for (int panel = 0; panel < kRayPanels; ++panel) {
      Complex part(0.0, 0.0);
      double partAbs = 0.0;
      if (adaptive(f, lo, hi, kPanelTolerance, 0, &part, &partAbs) != 0) return 1;
      tail += part;
      if (partAbs < kRayNegligible && hi >= q.split) {
        ended = true;
        break;
      }
      lo = hi;
      hi *= 4.0;
    }
    if (!ended) return 1;
  }
  if (!(std::fabs(tail.imag()) <= kImaginaryLimit)) return 1;
  *p = 2.0 * (nearSum + tail.real());
  return 0;
}

struct Weights {
  const double* weights;
  const std::int32_t* multiplicities;
  int groups;
};

int conditional(double a, void* user, double* p) {
  const Weights& w = *static_cast<const Weights*>(user);
  return infiniteProbability(w.weights, w.multiplicities, w.groups, a, p);
}

}  // namespace

int preciseMeanDeviation(const double* weights, const std::int32_t* multiplicities, int groups, double nu, double c,
                         double* p) {
  if (p == nullptr) return 1;
  try {
    double value = 0.0;
    if (isInfiniteDegreesOfFreedom(nu)) {
      if (infiniteProbability(weights, multiplicities, groups, c, &value) != 0) return 1;
    } else {
      if (!(nu > 0.0) || std::isnan(c) || !(c >= 0.0) || !std::isfinite(c)) return 1;
      Problem check;  // validate once before the mixture calls the conditional many times
      if (buildProblem(weights, multiplicities, groups, c, check) != 0) return 1;
      Weights w{weights, multiplicities, groups};
      if (c == 0.0) {
        value = 0.0;
      } else if (preciseGammaMixture(nu, c, conditional, &w, &value) != 0) {
        return 1;
      }
    }
    *p = value;
    return 0;
  } catch (const std::bad_alloc&) {
    return 1;
  }
}

}  // namespace zu
