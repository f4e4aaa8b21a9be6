// The F and Student t distributions, built on the incomplete beta function (and on the
// chi-square tail when the denominator degrees of freedom are infinite).
// A missing degrees of freedom, or one above 2147483647, means infinite degrees of freedom.
#pragma once

namespace zu {

// The f with Pr(F_{df1,df2} > f) = q; -1.0 for bad arguments or failure.
double fQuantileUpper(double q, double df1, double df2) noexcept;
// out = fQuantileUpper(1 - p, df1, df2); returns (out < 0).
int fQuantile(double p, double df1, double df2, double& out) noexcept;
// Pr(F_{df1,df2} > f); -1.0 bad arguments, -2.0 when the incomplete beta fails.
double fUpperTail(double f, double df1, double df2) noexcept;
// Pr(F_{a,b} <= x), or Pr(chi^2_a <= a x) when b is missing/infinite; missing on failure.
double fCumulative(double x, double a, double b) noexcept;
// Pr(T_nu <= x); nu missing/infinite gives the normal; missing on failure.
double tCumulative(double x, double nu) noexcept;

// Two-sided t for two means.
// out = Pr(|T_nu| <= c) = 1 - I_x(nu/2, 1/2), x = nu/(nu + c^2), for finite nu > 0, c >= 0.
// Returns 0, or 1 on failure (out = missing value).
int tTwoSidedProbability(double c, double nu, double& out) noexcept;
// c = the value with Pr(|T_nu| <= c) = p. Returns 0, or 1 on failure (c = missing value).
int tTwoSidedQuantile(double p, double nu, double& c) noexcept;

// Both tails, each of the two small ones computed directly (no 1 - P): lower = Pr(X <= x),
// upper = Pr(X > x). Return 0, or 1 on bad arguments or failure (outputs untouched).
// Student t, nu > 0 (missing or above 2147483647: the normal).
int tTails(double x, double nu, double& lower, double& upper) noexcept;
// F with df1 in (0, 2147483647], df2 > 0 (missing, infinite or above 2147483647: chi^2_df1/df1).
int fTails(double x, double df1, double df2, double& lower, double& upper) noexcept;

// Quantiles with both tails given, q = 1 - p, so that either may be tiny: the x with
// Pr(X <= x) = p (and Pr(X > x) = q). 0 < p, q < 1. Return 0, or 1 on bad arguments or failure
// (out missing; also when the quantile lies beyond the double range).
int tQuantileComplement(double p, double q, double nu, double& out) noexcept;
int fQuantileComplement(double p, double q, double df1, double df2, double& out) noexcept;

}  // namespace zu
