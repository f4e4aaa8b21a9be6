"""Reference values of the F and Student t functions (dist_f_t.csv).

Provenance: mpmath at 50 digits on exact double inputs. The F tail is the regularized incomplete
beta Pr(F > f) = I_x(d2/2, d1/2) with x = d2/(f d1 + d2) and 1 - x = f d1/(f d1 + d2) formed
exactly; the t functions use Pr(|T| <= c) = I_w(1/2, nu/2), w = c^2/(nu + c^2). Large shapes
(a + b >= 1e4) use the hypergeometric series on the side of the mean (gen_dist_common.ibeta).
Quantiles are solved in mpmath (bracketed Newton on log I against log x, see beta_solve) for the
exact double probability of the row, in the smaller-tail variable, so far tails keep their digits.
A degrees of freedom of nan is missing (infinite): chi-square with a degrees of freedom at a x.
Functions (inputs x, y, z):
  fUpperTail (f, d1, d2)          Pr(F_{d1,d2} > f)
  fCumulative (x, a, b)           Pr(F_{a,b} <= x); b nan: Pr(chi^2_a <= a x)
  fQuantileUpper (q, d1, d2)      the f with Pr(F > f) = q
  fQuantile (p, d1, d2)           the f with Pr(F <= f) = p (p >= 1/2, where 1 - p is exact)
  tCumulative (x, nu)             Pr(T_nu <= x); nu nan: Phi(x)
  tTwoSidedProbability (c, nu)    Pr(|T_nu| <= c)
  tTwoSidedQuantile (p, nu)       the c with Pr(|T_nu| <= c) = p
Degrees of freedom span 0.5 to 1e10, tails reach 1e-300, x = 0 and the switch points of the
incomplete beta orientation are included. Above 2147483647 degrees of freedom the library uses
the infinite limit; those rows hold the true finite-df value, and the test allows the limit's
O(1/df) difference.
Run: python3 data/reference/gen/gen_dist_f_t.py (from any directory).
Tolerances asserted in tests/dist/accuracy_test.cpp (test output "<function> Max").
"""
import math
import os
import random
from gen_dist_common import beta_solve, d, ibeta_pair, mp, write

random.seed(23)
rows = []
NAN = float("nan")


def f_tails(f, d1, d2):
    """(Pr(F <= f), Pr(F > f)) at the exact doubles f, d1, d2."""
    f, d1, d2 = d(f), d(d1), d(d2)
    den = f * d1 + d2
    upper, lower = ibeta_pair(d2 / den, f * d1 / den, d2 / 2, d1 / 2)
    return lower, upper


def chi_lower(x, a):
    a = d(a)
    return mp.gammainc(a / 2, 0, a * d(x) / 2, regularized=True)


def t_inner(c, nu):
    """Pr(|T_nu| <= c) and its complement."""
    c, nu = d(c), d(nu)
    den = nu + c * c
    inner, outer = ibeta_pair(c * c / den, nu / den, mp.mpf(1) / 2, nu / 2)
    return inner, outer


def f_quantile_upper(q, d1, d2):
    """The f with Pr(F > f) = q: x = d2/(f d1 + d2) solves I_x(d2/2, d1/2) = q."""
    q, d1, d2 = d(q), d(d1), d(d2)
    if q <= 0.5:
        x, xc = beta_solve(q, d2 / 2, d1 / 2)
    else:
        xc, x = beta_solve(1 - q, d1 / 2, d2 / 2)
    return d2 * xc / (d1 * x)


def t_two_sided_quantile(p, nu):
    """The c with I_w(1/2, nu/2) = p, w = c^2/(nu + c^2)."""
    p, nu = d(p), d(nu)
    half = mp.mpf(1) / 2
    if p <= 0.5:
        w, wc = beta_solve(p, half, nu / 2)
    else:
        wc, w = beta_solve(1 - p, nu / 2, half)
    return mp.sqrt(nu * w / wc)


dfs = [0.5, 1.0, 2.0, 3.0, 7.5, 30.0, 1e3, 1e6, 1e9]
# F upper tail and cumulative: centre, tails down to about 1e-300, x at 0.
for f, d1, d2 in [(0.0, 3.0, 10.0), (1.0, 1.0, 1.0), (4.351243503566943, 1.0, 20.0), (2.5, 5.0, 12.0),
                  (1e-8, 3.0, 10.0), (1e-300, 1.0, 0.5), (1e-100, 2.0, 7.5), (1e6, 1.0, 1.0), (1e150, 2.0, 2.0),
                  (1e60, 1.0, 10.0), (100.0, 30.0, 30.0), (20.0, 10.0, 200.0), (1.5, 1e3, 1e3), (1.01, 1e6, 1e6),
                  (0.999, 1e9, 1e9), (1.2, 7.5, 1e9), (3.0, 0.5, 0.5), (1e30, 0.5, 3.0), (2.0, 4.0, 1e10),
                  (1e-5, 0.5, 30.0), (0.3, 1e6, 5.0), (3.0, 2.0, 1e6)] + \
        [(10 ** random.uniform(-3, 2), random.choice(dfs), random.choice(dfs)) for _ in range(40)]:
    lower, upper = f_tails(f, d1, d2)
    # above 2147483647 degrees of freedom the incomplete beta refuses its shapes (fUpperTail -2)
    if upper > mp.mpf(10) ** -305 and max(d1, d2) <= 2147483647:
        rows.append(("fUpperTail", [f, d1, d2], upper))
    rows.append(("fCumulative", [f, d1, d2], lower))
# Orientation switch of the incomplete beta: x = d2/(f d1 + d2) at the smaller switch point
# x_s of (a, b) = (d2/2, d1/2), i.e. f = d2 (1 - x_s)/(d1 x_s), and one relative 1e-15 either side.
for d1, d2 in [(3.0, 10.0), (1.0, 30.0), (12.0, 4.0), (200.0, 400.0)]:
    a, b = d2 / 2, d1 / 2
    xs = min((a + 2 * math.sqrt(a * b / (a + b + 1))) / (a + b), (3 + a) / (6 + a + b))
    for fs in (1 - 1e-15, 1.0, 1 + 1e-15):
        f = d2 * (1 - xs) / (d1 * xs) * fs
        lower, upper = f_tails(f, d1, d2)
        rows.append(("fUpperTail", [f, d1, d2], upper))
# Infinite and huge denominator degrees of freedom.
for x, a, b in [(1.0, 1.0, NAN), (3.841458820694124, 1.0, NAN), (0.2, 5.0, NAN), (2.0, 30.0, NAN),
                (1e-6, 2.0, NAN), (1.5, 4.0, 1e10), (0.5, 3.0, 3e9)]:
    if math.isnan(b):
        rows.append(("fCumulative", [x, a, b], chi_lower(x, a)))
    else:
        rows.append(("fCumulative", [x, a, b], f_tails(x, a, b)[0]))
# Student t distribution function (both signs, x at 0, tails).
for x, nu in [(0.0, 5.0), (2.085963447265837, 20.0), (-2.085963447265837, 20.0), (1.0, 1.0), (-1.0, 1.0),
              (-1e5, 1.0), (1e-10, 3.0), (-1e-10, 3.0), (-40.0, 0.5), (12.0, 1e6), (-3.0, 1e9), (1.96, NAN),
              (-8.0, NAN), (0.7, 1e10), (-2.0, 7.5), (300.0, 2.0)] + \
        [(random.uniform(-6, 6), random.choice(dfs)) for _ in range(20)]:
    if math.isnan(nu):
        v = mp.ncdf(d(x))
    else:
        inner, outer = t_inner(abs(x), nu)
        v = 1 - outer / 2 if x > 0 else outer / 2
    rows.append(("tCumulative", [x, nu], v))
# Two-sided t probability and quantile for two means.
for c, nu in [(0.0, 5.0), (1e-300, 3.0), (1e-8, 0.5), (2.085963447265837, 20.0), (1.0, 1.0), (5.0, 0.5),
              (40.0, 2.0), (1e10, 1.0), (2.0, 1e6), (3.0, 1e9), (1.5, 7.5), (0.1, 1e3), (8.0, 30.0)] + \
        [(10 ** random.uniform(-2, 1.5), random.choice(dfs)) for _ in range(20)]:
    rows.append(("tTwoSidedProbability", [c, nu], t_inner(c, nu)[0]))
for p, nu in [(0.95, 20.0), (0.5, 1.0), (0.99, 0.5), (1e-300, 3.0), (1e-10, 1.0), (0.999999999, 2.0),
              (0.9999999999999, 7.5), (0.95, 1e6), (0.95, 1e9), (0.8, 3.0), (0.999, 1e3), (0.25, 0.5)] + \
        [(random.uniform(0.01, 0.999), random.choice(dfs)) for _ in range(15)]:
    rows.append(("tTwoSidedQuantile", [p, nu], t_two_sided_quantile(p, nu)))
# F quantiles: upper tail probability from 1e-300 to 1, and the lower form at p >= 1/2.
for q, d1, d2 in [(0.05, 1.0, 20.0), (0.05, 3.0, 10.0), (0.5, 1.0, 1.0), (1e-300, 2.0, 7.5), (1e-100, 1.0, 3.0),
                  (1e-10, 5.0, 5.0), (0.999999, 4.0, 12.0), (1.0 - 1e-12, 2.0, 30.0), (0.01, 0.5, 0.5),
                  (0.2, 1e3, 1e3), (0.05, 1e6, 1e6), (0.05, 10.0, 1e9), (0.3, 7.5, 0.5), (1e-20, 30.0, 2.0)] + \
        [(10 ** random.uniform(-8, -0.05), random.choice(dfs), random.choice(dfs)) for _ in range(20)]:
    rows.append(("fQuantileUpper", [q, d1, d2], f_quantile_upper(q, d1, d2)))
for p, d1, d2 in [(0.95, 1.0, 20.0), (0.99, 3.0, 10.0), (0.5, 2.0, 2.0), (1.0 - 1e-10, 5.0, 5.0),
                  (0.75, 0.5, 30.0), (0.999, 1e3, 7.5), (0.9, 1e6, 1e6)] + \
        [(random.uniform(0.5, 0.999), random.choice(dfs), random.choice(dfs)) for _ in range(10)]:
    rows.append(("fQuantile", [p, d1, d2], f_quantile_upper(1 - d(p), d1, d2)))

here = os.path.dirname(os.path.abspath(__file__))
write(os.path.join(here, "..", "dist_f_t.csv"), __doc__, rows)
