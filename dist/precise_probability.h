// Precise evaluation of the maximum-statistic families: probabilities whose error is
// bounded by 1e-12 absolute, for the polishing of critical values (dist/precise_quantile.h) and
// for callers that need more than the default method's accuracy (about 1e-8, and up to 2e-7 on
// the 7-node Gauss-Laguerre mixing band 102 <= nu < 1000 and 3e-7 for the analysis of means with
// three means). The default evaluation is not changed by anything here: the distributions switch
// to these rules only while a PreciseEvaluationScope is open on the calling thread. The
// analysis of means has precise rules for three means and for equal weights inside its record;
// four or more means with given weights have theirs in preciseMeanDeviation
// (dist/precise_mean_deviation.h: the real-axis integral to a split point, then each frequency
// of the integrand along its own ray into the complex plane), which meanDeviationMaxDistribution
// calls for them inside a scope (about 5 ms a probability at infinite nu, 0.2-0.8 s at finite nu).
//
// The rules: the infinite-nu integrals by the same trapezoidal engine with eps 1e-16 (halving
// test eps^(3/4) = 1e-12 relative; the trapezoidal rule of these smooth, fast-decaying integrands
// converges geometrically, so the accepted level is far more accurate than the test) and without
// the floors of the default integrands; the chi mixing, on every band, by the trapezoidal rule in
// log x over the Gamma(nu/2) density, from its mode with a first step of a quarter of its width
// in log x, eps 1e-16, up to 20 halvings.
//
// The one-factor (dist/one_factor_max.cpp) and independent (dist/independent_max.cpp) maxima
// have their infinite-nu rules in their own files and mix them by preciseGammaMixture: the
// integral over the common factor in z, centred at the integrand's mode with the peak's width as
// first step, on the log scale of the integrand (each factor's logarithm from its smaller tail),
// split at factors whose step is much narrower than the peak (loadings near 1) into pieces
// integrated in variables that crowd towards the pieces' ends; the independent product in closed
// form as exp(sum m_i log erf), log1p(-erfc) near 1. Measured against mpmath at dps 30
// (data/reference/precise_mpmath.csv, nu = 1 ... 500 and infinity, p near 0.9, 0.99, 0.9999):
// within 1.7e-14 (one-factor) and 8.5e-15 (independent); a few milliseconds a probability at
// finite nu (one-factor, up to 12 ms with three loadings at nu = 1), microseconds otherwise.
#pragma once

namespace zu {

// Conditional probability of a family at the scaled critical value a (infinite nu).
using PreciseConditional = int (*)(double a, void* user, double* p);

// P_nu(c) = int_0^inf g(x) P_inf(c sqrt(x/(nu/2))) dx, g the Gamma(nu/2, 1) density, finite
// nu > 0. Returns 0 with *p (not clamped), or 1 when the conditional or the integration fails.
int preciseGammaMixture(double nu, double c, PreciseConditional conditional, void* user, double* p);

// The same with the rule's walk started at x0 > 0 instead of the density's mode nu/2 (where the
// rule needs a non-vanishing value): for a conditional probability that underflows at the mode
// (one-sided maxima at a far negative c), x0 must lie where the mixture has its mass.
// preciseGammaMixture(nu, c, ...) is preciseGammaMixtureFrom(nu, c, nu/2, ...).
int preciseGammaMixtureFrom(double nu, double c, double x0, PreciseConditional conditional, void* user, double* p);

// Infinite-nu studentized range of k means (k >= 1, real: a group of d means may be non-integral)
// at c >= 0: k int phi(x) D(x)^(k-1) dx, D = Phi(x + c) - Phi(x). Returns 0 with *p (not clamped).
int preciseRangeInfinite(double k, double c, double* p);

// Whether a PreciseEvaluationScope is open on this thread.
bool preciseEvaluationActive() noexcept;

// While alive, the range, group-range, mean-deviation, one-factor and independent distributions
// evaluate probabilities by the precise rules on this thread. Nestable; not shared between
// threads.
class PreciseEvaluationScope {
 public:
  PreciseEvaluationScope() noexcept;
  ~PreciseEvaluationScope();
  PreciseEvaluationScope(const PreciseEvaluationScope&) = delete;
  PreciseEvaluationScope& operator=(const PreciseEvaluationScope&) = delete;

 private:
  bool previous_;
};

}  // namespace zu
