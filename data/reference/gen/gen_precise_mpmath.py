#!/usr/bin/env python3
"""mpmath references for the precise evaluation (--precise) of the maximum-statistic families.

Range and analysis of means (the first rows): the bands where the default evaluation is coarsest,
the studentized range on the Gauss-Laguerre mixing band (102 <= nu < 1000) and the analysis of
means at finite nu; the defining integrals of gen_maxdist_reference.py (imported; mp.dps 22;
finite nu by 8 Gauss-Legendre panels of 10 nodes over the sqrt(chi2/nu) density, error below
1e-13 in p, see its docstring).

One-factor (dunnett: one- and two-sided, equal loadings 1/sqrt 2 with m = 4, unequal loadings
0.3, 0.6, 0.9 with m = 2, 1, 1) and independent (smm: scale 1 with m = 5, scales 0.5, 1, 3 with
m = 1, 4, 2) maxima at nu = 1, 5, 10, 40, 150, 500 and infinity, mp.dps 30:
  dunnett  P_inf(c) = int phi(z) prod_i F_i(z)^m_i dz (gen_maxdist_reference.py's form) by the
           trapezoidal rule with step 1/4 on [-9, 9] (mass beyond: 2.3e-19; the integrand is
           entire and the rule converges geometrically: on the unequal loadings, one- and
           two-sided, c = -1 ... 2, it agrees with mpmath's quad to 3e-20);
  smm      P_inf(c) = prod_i erf(c/(s_i sqrt 2))^m_i (closed form);
  finite nu the chi mixing of gen_maxdist_reference.mixture (8 Gauss-Legendre panels of 10
           nodes) with its refinement cuts at c s in {1/2, 1, 2, 4, 8} sigma_i for every scale
           sigma_i (scaled_mixture; sigma = 1 for dunnett).
Four one-factor rows with the loading 0.999999 (m = 5, nu = 5 and infinity, one- and
two-sided) take mpmath's adaptive quad with breaks at the statistics' steps instead of the
trapezoid (EDGE_ROWS, dunnett_quad). Probability rows at the c (rounded to 4 digits) where a double-precision pre-pass of the same
integrals (used for nothing else) puts p near 0.9, 0.99 and 0.9999; critical-value rows for
p = 0.95 and 0.99 by the secant iteration on the dps-30 P from the pre-pass quantile until the
step is below 1e-14 relative (the iteration converges superlinearly, so the error after that step
is far below it).

    python3 data/reference/gen/gen_precise_mpmath.py [--keep-existing] [out.csv]

--keep-existing copies the rows already in out.csv (same family, nu, sides, a, m, kind and c or
p) instead of recomputing them. Columns as in maxdist_reference.csv: family, nu, sides, a, m, c,
p, kind. Tolerances used by tests/maxdist/precise_test.cpp and precise_quantile_test.cpp: 1e-12
absolute in p, 1e-10 relative in c.
"""
import math
import os
import sys
from multiprocessing import Pool

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_maxdist_reference as g  # noqa: E402
import mpmath as mp  # noqa: E402

# (family, nu, k, c) probability rows; (family, nu, k, p, start) critical-value rows.
P_ROWS = [
    ('range', 102, 3, 3.36),
    ('range', 150, 10, 4.54),
    ('range', 400, 50, 5.69),
    ('range', 999, 100, 6.1),
    ('range', 999, 10, 4.48),
    ('range', 500, 3, 3.0),
    ('range', 120, 100, 6.27),
    ('anom', 10, 3, 2.74),
    ('anom', 60, 3, 2.4),
    ('anom', 200, 3, 2.36),
]
# Critical-value rows of these two families: none (the tests take the 'q' rows of
# maxdist_reference.csv instead).
Q_ROWS = []

HALF = 0.7071067811865476
# (family, sides, a, m) of the one-factor and independent rows.
FACTOR_CONFIGS = [
    ('dunnett', 1, [HALF], [4]),
    ('dunnett', 2, [HALF], [4]),
    ('dunnett', 1, [0.3, 0.6, 0.9], [2, 1, 1]),
    ('dunnett', 2, [0.3, 0.6, 0.9], [2, 1, 1]),
    ('smm', 0, [1], [5]),
    ('smm', 0, [0.5, 1, 3], [1, 4, 2]),
]
FACTOR_NUS = [1, 5, 10, 40, 150, 500, None]  # None: infinite
P_TARGETS = [0.99, 0.9999, 0.9]
Q_TARGETS = [0.95, 0.99]
# One-factor rows with a loading near 1 ((sides, loading, m, nu, c)): each statistic steps over a
# width sqrt(1 - l^2)/l = 1.4e-3 in the common factor, far below the trapezoid's step, so these
# take mpmath's adaptive quad with breaks at the steps (dunnett_quad).
EDGE_ROWS = [
    (1, 0.999999, 5, None, 1.0),
    (2, 0.999999, 5, None, 1.0),
    (1, 0.999999, 5, 5, 1.5),
    (2, 0.999999, 5, 5, 2.5),
]
def prob(fam, nu, k, c):
    return g.prob(fam, nu, 0, [k], [], mp.mpf(c))


def secant_root(f, start, digits, what):
    """The root of f by the secant iteration from start, to a step below 10^-digits relative."""
    x0, x1 = mp.mpf(start), mp.mpf(start) * (1 + mp.mpf('1e-7'))
    f0, f1 = f(x0), f(x1)
    for _ in range(40):
        x2 = x1 - f1 * (x1 - x0) / (f1 - f0)
        x0, f0, x1 = x1, f1, x2
        if abs(x1 - x0) < mp.mpf(10) ** -digits * abs(x1):
            return x1
        f1 = f(x1)
    raise ValueError('no convergence: %r' % (what,))


def quantile(fam, nu, k, p, start):
    p = mp.mpf(p)
    return secant_root(lambda c: prob(fam, nu, k, c) - p, start, 15, (fam, nu, k, p))


# ------------------------------------------------------------------ one-factor and independent
def dunnett_trapezoid(c, lam, m, sides):
    """P_inf(c) of the one-factor family by the trapezoidal rule, step 1/4 on [-9, 9]."""
    c = mp.mpf(c)
    q = [mp.mpf(l) / mp.sqrt(1 - mp.mpf(l) ** 2) for l in lam]
    r = [1 / mp.sqrt(1 - mp.mpf(l) ** 2) for l in lam]
    h = mp.mpf(1) / 4
    total = mp.mpf(0)
    for j in range(-36, 37):
        z = j * h
        v = mp.npdf(z)
        for qi, ri, mi in zip(q, r, m):
            if sides == 1:
                F = mp.ncdf(qi * z + ri * c)
            else:
                F = mp.ncdf(qi * z + ri * c) - mp.ncdf(qi * z - ri * c)
            v *= F ** mi
        total += v
    return total * h


def scaled_mixture(pinf, c, nu, scales, panels=8, n=10):
    """gen_maxdist_reference.mixture with its refinement cuts c s in {1/2, 1, 2, 4, 8} repeated
    for every scale: at c s = u sigma_i. P_inf(c s) rises where c s is of the order of each
    sigma_i, and with scales 0.5, 1, 3 at nu = 1 the single set of cuts leaves the rise of the
    largest scale inside one wide panel (the shared mixture then errs by 3.8e-5 at c = 278). With
    these cuts the result agrees with mpmath's adaptive quad over the same integrand (breaks at
    c s = u sigma_i) within 8e-15 (checked at nu = 1, 5, 10, c up to 27810, both scale sets). With
    the single scale 1 (the one-factor rows) the cuts and the result are those of the shared
    mixture."""
    return g.mixture(pinf, c, nu, panels, n, scales)


def dunnett_quad(c, lam, m, sides):
    """P_inf(c) of one loading lam (the double's exact value) with m statistics by mpmath's quad,
    broken at the steps z = -+r c/q and 5 and 20 step widths 1/q either side of them."""
    c = mp.mpf(c)
    lam = mp.mpf(lam)
    q = lam / mp.sqrt(1 - lam ** 2)
    r = 1 / mp.sqrt(1 - lam ** 2)

    def f(z):
        F = mp.ncdf(q * z + r * c) if sides == 1 else mp.ncdf(q * z + r * c) - mp.ncdf(q * z - r * c)
        return mp.npdf(z) * F ** m
    pts = [-mp.inf, mp.mpf(0), mp.inf]
    for t in ((-r * c / q,) if sides == 1 else (-r * c / q, r * c / q)):
        pts += [t + k / q for k in (-20, -5, 0, 5, 20)]
    return mp.quad(f, sorted(set(pts)))


def edge_task(row):
    sides, lam, m, nu, c = row
    mp.mp.dps = 30
    p = scaled_mixture(lambda x: dunnett_quad(x, lam, m, sides), mp.mpf(c), nu, [mp.mpf(1)])
    line = 'dunnett,%s,%d,%r,%d,%r,%s,p' % ('inf' if nu is None else repr(nu), sides, lam, m, c, mp.nstr(p, 22))
    print(line, file=sys.stderr, flush=True)
    return line


def factor_prob(fam, nu, sides, a, m, c):
    c = mp.mpf(c)
    if fam == 'dunnett':
        pinf = lambda x: dunnett_trapezoid(x, a, m, sides)
        scales = [mp.mpf(1)]
    else:
        pinf = lambda x: g.smm_inf(x, [mp.mpf(v) for v in a], [mp.mpf(v) for v in m])
        scales = sorted(set(mp.mpf(v) for v in a))
    return scaled_mixture(pinf, c, nu, scales)


# Double-precision pre-pass: the same integrals (trapezoid in z, step 1/4; the chi mixing by the
# trapezoidal rule in log s), only to place the probability rows and start the secant.
def float_pinf(fam, sides, a, m, c):
    if fam == 'smm':
        v = 1.0
        for s, k in zip(a, m):
            v *= math.erf(c / (s * math.sqrt(2))) ** k
        return v
    q = [l / math.sqrt(1 - l * l) for l in a]
    r = [1 / math.sqrt(1 - l * l) for l in a]
    Phi = lambda x: 0.5 * math.erfc(-x / math.sqrt(2))
    total = 0.0
    for j in range(-36, 37):
        z = 0.25 * j
        v = math.exp(-0.5 * z * z) / math.sqrt(2 * math.pi)
        for qi, ri, k in zip(q, r, m):
            F = Phi(qi * z + ri * c) if sides == 1 else Phi(qi * z + ri * c) - Phi(qi * z - ri * c)
            v *= F ** k
        total += v
    return 0.25 * total


def float_prob(fam, nu, sides, a, m, c):
    if nu is None:
        return float_pinf(fam, sides, a, m, c)
    # s = e^u: density exp(lc + nu u - nu e^(2u)/2) in u.
    lc = math.log(2) + (nu / 2) * math.log(nu / 2) - math.lgamma(nu / 2)
    h = min(0.05, 0.2 / math.sqrt(nu))
    lo, hi = -45.0 / nu - 1.0, 3.0
    total = 0.0
    for j in range(int((hi - lo) / h) + 1):
        u = lo + j * h
        w = math.exp(lc + nu * u - nu * math.exp(2 * u) / 2)
        if w > 1e-300:
            total += w * float_pinf(fam, sides, a, m, c * math.exp(u))
    return total * h


def float_quantile(fam, nu, sides, a, m, p):
    """Illinois iteration on log c over [1e-3, 1e8]."""
    f = lambda t: float_prob(fam, nu, sides, a, m, math.exp(t)) - p
    x0, x1 = math.log(1e-3), math.log(1e8)
    f0, f1 = f(x0), f(x1)
    for _ in range(200):
        x2 = x1 - f1 * (x1 - x0) / (f1 - f0)
        f2 = f(x2)
        if (f2 > 0) == (f1 > 0):
            f0 /= 2
        else:
            x0, f0 = x1, f1
        x1, f1 = x2, f2
        if abs(x1 - x0) < 1e-13 or f2 == 0:
            return math.exp(x2)
    raise ValueError('pre-pass did not converge: %r' % ((fam, nu, sides, a, m, p),))


def factor_quantile(fam, nu, sides, a, m, p, start):
    p = mp.mpf(p)
    return secant_root(lambda c: factor_prob(fam, nu, sides, a, m, c) - p, start, 14, (fam, nu, sides, a, m, p))


def factor_rows():
    out = []
    for kind, targets in (('p', P_TARGETS), ('q', Q_TARGETS)):
        for t in targets:
            for nu in FACTOR_NUS:
                for fam, sides, a, m in FACTOR_CONFIGS:
                    out.append((kind, fam, nu, sides, a, m, t))
    # The cheap rows (independent, or infinite nu) first, then the one-factor rows at finite nu.
    costly = lambda r: r[1] == 'dunnett' and r[2] is not None
    return sorted(out, key=lambda r: (costly(r), r[0] == 'q'))


def factor_key(fam, nu, sides, a, m, kind, x):
    return (fam, 'inf' if nu is None else repr(nu), str(sides), g.fmt_list(a), g.fmt_list(m), kind, x)


def factor_task(row):
    kind, fam, nu, sides, a, m, t = row
    start = float_quantile(fam, nu, sides, a, m, t)
    mp.mp.dps = 30
    if kind == 'p':
        c = float('%.4g' % start)
        p = factor_prob(fam, nu, sides, a, m, c)
        cs, ps = repr(c), mp.nstr(p, 22)
    else:
        c = factor_quantile(fam, nu, sides, a, m, t, start)
        cs, ps = mp.nstr(c, 22), repr(t)
    line = '%s,%s,%d,%s,%s,%s,%s,%s' % (fam, 'inf' if nu is None else repr(nu), sides, g.fmt_list(a),
                                       g.fmt_list(m), cs, ps, kind)
    print(line, file=sys.stderr, flush=True)
    return line


def task(row):
    if row[0] in ('p', 'q'):
        return factor_task(row)
    if len(row) == 5:
        return edge_task(row)
    mp.mp.dps = 22
    if len(row) == 4:
        fam, nu, k, c = row
        line = '%s,%r,0,%d,,%r,%s,p' % (fam, nu, k, c, mp.nstr(prob(fam, nu, k, c), 20))
    else:
        fam, nu, k, p, start = row
        line = '%s,%r,0,%d,,%s,%r,q' % (fam, nu, k, mp.nstr(quantile(fam, nu, k, p, start), 20), p)
    print(line, file=sys.stderr, flush=True)
    return line


def line_key(line):
    """Key of a row for --keep-existing: everything but the computed value."""
    f = line.split(',')
    fam, nu, sides, a, m, c, p, kind = f
    if kind == 'q':
        return (fam, nu, sides, a, m, kind, p)
    if fam in ('dunnett', 'smm'):
        # A probability row is identified by its target; its c is the rounded pre-pass quantile.
        return (fam, nu, sides, a, m, kind, c)
    return (fam, nu, sides, a, m, kind, c)


def row_key(row):
    if row[0] in ('p', 'q'):
        return None  # factor rows: matched after the pre-pass (see factor_existing)
    if len(row) == 4:
        fam, nu, k, c = row
        return (fam, repr(nu), '0', str(k), '', 'p', repr(c))
    fam, nu, k, p, start = row
    return (fam, repr(nu), '0', str(k), '', 'q', repr(p))


HEADER = """# Generated by data/reference/gen/gen_precise_mpmath.py (mpmath). range and anom rows: dps 22,
# the forms of gen_maxdist_reference.py, p error below 1e-13. dunnett and smm rows: dps 30, the
# one-factor integral by the trapezoidal rule (step 1/4, agrees with mpmath quad to 3e-20), the
# independent product in closed form, the same chi mixing with its cuts at c s = u sigma_i for
# every scale (agrees with mpmath's adaptive quad within 8e-15; p error below 1e-13); their c are
# quantiles of a double-precision pre-pass rounded to 4 digits ('p' rows, p near 0.9, 0.99,
# 0.9999) or the dps-30 quantile (secant to a step below 1e-14 relative; 'q' rows).
# Tolerances of the tests of the precise evaluation: 1e-12 absolute in p, 1e-10 relative in c.
family,nu,sides,a,m,c,p,kind
"""


if __name__ == '__main__':
    args = [x for x in sys.argv[1:] if not x.startswith('--')]
    keep = '--keep-existing' in sys.argv
    out = args[0] if args else 'data/reference/precise_mpmath.csv'
    existing = {}
    if keep and os.path.exists(out):
        with open(out) as f:
            for line in f:
                if line.startswith('#') or line.startswith('family,') or not line.strip():
                    continue
                existing[line_key(line.strip())] = line.strip()
    todo, keptKeys = [], set()
    for row in P_ROWS + Q_ROWS:
        key = row_key(row)
        if key in existing:
            keptKeys.add(key)
        else:
            todo.append(row)
    factor = factor_rows()
    if keep:
        # A factor row is kept when a row with its family, nu, sides, a, m and kind exists for its
        # target ('q') or at the rounded pre-pass c ('p'); the pre-pass is cheap.
        remaining = []
        prefixes = set(k[:6] for k in existing)
        for row in factor:
            kind, fam, nu, sides, a, m, t = row
            if factor_key(fam, nu, sides, a, m, kind, '')[:6] not in prefixes:
                remaining.append(row)
                continue
            if kind == 'q':
                key = factor_key(fam, nu, sides, a, m, kind, repr(t))
            else:
                key = factor_key(fam, nu, sides, a, m, kind, repr(float('%.4g' % float_quantile(fam, nu, sides, a, m, t))))
            if key in existing:
                keptKeys.add(key)
            else:
                remaining.append(row)
        factor = remaining
    for row in EDGE_ROWS:
        sides, lam, m, nu, c = row
        key = ('dunnett', 'inf' if nu is None else repr(nu), str(sides), repr(lam), str(m), 'p', repr(c))
        if key in existing:
            keptKeys.add(key)
        else:
            factor.append(row)
    lines = [line for key, line in existing.items() if key in keptKeys]  # in the file's order
    with Pool(2) as pool, open(out + '.partial', 'w') as partial:
        for line in pool.imap(task, todo + factor, chunksize=1):
            lines.append(line)
            partial.write(line + '\n')
            partial.flush()
    with open(out, 'w') as f:
        f.write(HEADER)
        for line in lines:
            f.write(line + '\n')
    os.remove(out + '.partial')
