// Quadrature engines of the maximum-statistic distributions: a trapezoidal rule over the real
// line, a half-line or an interval in a transformed variable, and an integrator against the
// Gamma(nu/2, 1) density (the chi-square mixing of a studentized statistic). Both take their
// integrand as a callback with an opaque user record, allocate nothing, keep all their state in
// the caller's request and are re-entrant: an integrand may call them again.
#pragma once

#include <cstdint>

namespace zu {

// Integrand: writes f(x) to *out and returns 0; any other status aborts the integration.
using IntegrandFunction = int (*)(double x, void* user, double* out);

// Panel integrand (optional companion of an IntegrandFunction on the whole line or the half-line):
// writes f(x[i]) to out[i] for i < n, each bit for bit what the scalar integrand writes for x[i],
// and returns 0. It must have no side effects beyond those of the scalar integrand at the same
// nodes. Any other status means "not evaluated": the integrator then evaluates the panel's nodes
// one at a time through the scalar integrand, so failures keep the scalar path's order and status.
using IntegrandPanelFunction = int (*)(const double* x, int n, void* user, double* out);

// Largest panel trapezoidIntegrate passes to an IntegrandPanelFunction.
inline constexpr int kIntegrandPanelSize = 16;

// Variable maps of trapezoidIntegrate.
inline constexpr std::int32_t kMapLine = 1;      // x = u on the whole line
inline constexpr std::int32_t kMapHalfLine = 2;  // x = a + e^u
inline constexpr std::int32_t kMapInterval = 3;  // x = (a + b e^u) / (1 + e^u)

// Key that selects the tolerance law eps^(3/4) for the halving test (any other value: eps^(1/2)).
inline constexpr std::int32_t kToleranceKeyThreeQuarters = 3693629;

// trapezoidIntegrate's limits, for code that reproduces its steps: node coordinates, terms and
// sums beyond 2^512 fail; the first pass walks at most 10000 nodes a side; node counters may grow
// to max(nodeCap, 32767); the walk stops when eps/3 (eps times this factor) of the sum outweighs
// three successive terms.
inline constexpr double kTrapezoidLimit = 1.3407807929943e154;
inline constexpr int kTrapezoidFirstPassNodes = 10000;
inline constexpr int kTrapezoidNodeFloor = 32767;
inline constexpr double kTrapezoidThirdFactor = 0.33333333333333;

// Request of trapezoidIntegrate. The caller fills tolerance, lower/upper (maps 2, 3), strict, x0,
// step, halvings, map, testMode, user, integrand, nodeCap and toleranceKey; the rest is working
// state and output.
struct TrapezoidRequest {
  double sum;             // running sum of the weighted terms
  double tolerance;       // eps
  double toleranceThird;  // eps/3, set by the integrator
  double lastTerm;        // last weighted term
  double estimate;        // current estimate (the first-pass estimate after the first pass)
  double lower;           // a (maps 2, 3)
  double upper;           // b (map 3)
  double width;           // b - a (set for map 3)
  double previous;        // previous estimate
  std::int32_t leftNodes;   // node counter, left side
  std::int32_t rightNodes;  // node counter, right side
  std::int32_t abortFlag;   // nonzero: failure (set by the integrand or on overflow)
  std::int32_t strict;      // a node on a bound with a non-negligible neighbour fails when set
  double x0;              // start point
  double step;            // initial step h
  double currentStep;     // working
  double halfStep;        // working
  std::int32_t halvings;  // number of halvings allowed L
  std::int32_t level;     // halving level reached
  std::int32_t map;       // kMapLine, kMapHalfLine, kMapInterval
  std::int32_t testMode;  // 0 absolute-or-relative, 1 relative only
  double relativeChange;  // relative change of the last halving (output)
  void* user;
  IntegrandFunction integrand;
  std::int32_t nodeCap;       // node counters may grow to max(nodeCap, 32767)
  std::int32_t toleranceKey;  // kToleranceKeyThreeQuarters or anything else
  // Optional (maps kMapLine and kMapHalfLine; null: unused). Nodes are then evaluated a panel at a
  // time: the halvings' nodes are all known in advance, and the first pass evaluates its outward
  // walk eight nodes ahead, the stopping rule still applied node by node (nodes past the stop are
  // discarded). A panel with a node on the bound (map 2) goes node by node. Terms are weighted,
  // checked and summed in the same order as without it: the results are identical.
  IntegrandPanelFunction panel;
};

// Trapezoidal rule with step halving. Returns 0 and writes the integral to *result when two
// successive levels agree (|T_new - T_old| < max(tau |T_new|, eps), or < tau |T_new| in test
// mode 1, tau = eps^(3/4) or eps^(1/2)); 1 on failure (integrand status, abort flag, a vanishing
// or missing centre term, node coordinates or sums beyond 2^512, node counters beyond the cap,
// no convergence in L halvings). *result is left untouched on failure. With a panel integrand the
// result, the node counts and every failure are those of the scalar integrand alone.
int trapezoidIntegrate(TrapezoidRequest* request, double* result);

// Paths of gammaMixtureIntegrate, reported in GammaMixtureRequest::mode.
inline constexpr std::int32_t kMixtureForceTrapezoid = -1;  // input
inline constexpr std::int32_t kMixtureTrapezoid = 1;        // the integrand returns f(x) g(x)
inline constexpr std::int32_t kMixtureLaguerre = 2;         // the integrand returns f(x)

// Room a GammaMixtureRequest workspace needs: nodes then weights for up to 15 nodes.
inline constexpr int kMixtureWorkspaceSize = 30;

struct GammaMixtureRequest {
  std::int32_t mode;   // -1 on input forces the trapezoid path; output 1 or 2
  double* workspace;   // kMixtureWorkspaceSize doubles
  void* user;
  IntegrandFunction integrand;
  double result;
  double tolerance;    // <= 0 means 1e-8
  double nu;           // degrees of freedom
  double start;        // start point of the trapezoid path
  std::int32_t halvings;
  std::int32_t integrandStatus;
  double* nodes;       // working pointers into the workspace
  double* weights;
  // Optional companion of the integrand for a panel of nodes (null: unused), with the contract of
  // trapezoidIntegrate's panel integrand: the trapezoid path passes it on, the Gauss-Laguerre path
  // evaluates its nodes through it at once.
  IntegrandPanelFunction panel;
};

// Integral of f(x) g(x) over (0, inf), g the Gamma(nu/2, 1) density. nu < 7 (or mode -1): the
// trapezoid rule on x = e^u (the integrand then returns f g itself); otherwise generalized
// Gauss-Laguerre quadrature for the weight x^alpha e^-x, alpha = nu/2 - 1, with 15 nodes for
// alpha < 5, 10 for alpha < 20 and 7 beyond. Nodes are the eigenvalues of the Jacobi matrix of
// the orthonormal Laguerre polynomials (Golub and Welsch, Math. Comp. 23, 1969), computed in the
// scaled variable x/alpha. Returns 0 on success; 1 for nu < 1 (or missing), a failing trapezoid
// path (result = missing value) or a failing integrand (its status is returned on the Laguerre
// path).
int gammaMixtureIntegrate(GammaMixtureRequest* request);

// Gauss-Laguerre nodes (ascending) and weights (summing to 1) for the weight x^alpha e^-x,
// alpha > -1, n <= 15 nodes. Returns 0, or 1 for bad arguments or a failed eigenvalue iteration.
int gaussLaguerreRule(double alpha, int n, double* nodes, double* weights);

}  // namespace zu

namespace zu {

// ------------------------------------------------------------------------------------------------
// Shared by the maximum-statistic distributions.

// Degrees of freedom are infinite when missing (any NaN) or above 2147483647.
bool isInfiniteDegreesOfFreedom(double nu) noexcept;

// Conditional probability of a maximum statistic at the scaled critical value a (infinite
// degrees of freedom). Returns 0 with *p set, or nonzero on failure.
using ConditionalProbability = int (*)(double a, void* user, double* p);
// The conditional probabilities at a[0..n) into p[0..n) (n <= kIntegrandPanelSize), each what
// ConditionalProbability gives at a[i]; 0, or any other status for "not evaluated" (each node is
// then taken through ConditionalProbability).
using ConditionalPanel = int (*)(const double* a, int n, void* user, double* p);

// Finite-nu mixing P_nu(c) = E[P_inf(c sqrt(X/(nu/2)))], X ~ Gamma(nu/2), through
// gammaMixtureIntegrate. The trapezoid path is forced when nu < forceTrapezoidBelowNu. Each
// conditional probability is stored in *probabilityField; the integrand uses max(P, floor).
// With skipDensityBelow > 0 a node whose Gamma density is below it is not evaluated (P = 0).
struct StudentizedMixture {
  double criticalValue;     // c
  double nu;
  double halfNu;            // nu/2
  double invSqrtHalfNu;     // 1/sqrt(nu/2)
  double alpha;             // nu/2 - 1
  double logGammaHalfNu;    // log Gamma(nu/2)
  double tolerance;
  double start;
  std::int32_t halvings;
  double forceTrapezoidBelowNu;
  double floor;             // lower floor of the conditional probability in the integrand
  double skipDensityBelow;  // 0: never skip
  double* probabilityField;
  ConditionalProbability conditional;
  void* user;
  ConditionalPanel conditionalPanel;  // optional (null: unused): the nodes a panel at a time
};

// Returns 0 with *result, or 1 (integration or conditional probability failed).
int studentizedMixtureProbability(const StudentizedMixture& mixture, double* result);

}  // namespace zu
