#!/usr/bin/env python3
"""Reference probabilities and critical values of the maximum-statistic distributions.

Generated once with mpmath (mp.dps = 22; 20 for the dunnett and smm families) from the defining
integrals, independently of the C++ code; tests/maxdist reads data/reference/maxdist_reference.csv
and never runs this script. The quantile rows start their secant at the points of
gen_maxdist_guesses.csv when present (the module's values, polished); a start only changes the
cost, never the root.

Forms used (phi, Phi the standard normal density and distribution function):
  range      P_inf(c) = k int phi(x) [Phi(x+c) - Phi(x)]^(k-1) dx
  range-u    unequal scales sigma_i with multiplicities m_i:
             P_inf(c) = sum_i m_i int phi(y/s_i)/s_i prod_j G_j^(m_j - [i=j]) dy,
             G_j = Phi((y+c)/s_j) - Phi(y/s_j)
  dunnett    corr(Z_i, Z_j) = l_i l_j:  P_inf(c) = int phi(z) prod_i F_i(z)^m_i dz,
             F_i = Phi(q_i z + r_i c) (one-sided) or Phi(q_i z + r_i c) - Phi(q_i z - r_i c),
             q_i = l_i/sqrt(1-l_i^2), r_i = 1/sqrt(1-l_i^2)
  smm        P_inf(c) = prod_i erf(c/(s_i sqrt 2))^m_i
  grouprange P_inf(c) = prod_i Prange_inf(c; d_i)^m_i   (d_i = 2: erf(c/2))
  anom       standardized deviations of k means from their weighted mean, weights w_i with
             multiplicities m_i, S = sum m_i w_i, a_i = sqrt(1 - w_i/S), b_i = sqrt(w_i/S):
             k = 3: the deviations lie in a plane; (Y1, Y2) is bivariate normal and the event is
             a polygon, integrated as int phi(y/a1)/a1 [Phi-difference of Y2 | y] dy (exact,
             no complex arithmetic);
             k > 3: P_inf(c) = 2 int_0^inf phi(x) prod_i (2 Re Phi(c a_i - i b_i x) - 1)^m_i dx
             with the complex Phi(z) = erfc(-z/sqrt 2)/2 of mpmath, in panels of width 1/2; the
             integrand decays only like x^-k (oscillating), so for k = 4 it is integrated to
             x = 120 and 240 with the x^-3 tail extrapolated (the same scheme at k = 3 agrees with
             the exact polygon form to 4e-11), to 60 for k = 5 (tail 4e-12), 30 for k <= 10 and
             20 beyond (tails below 1e-11). The first version stopped at 60 for k = 4 too: 7e-9
             off at c = 2.
  finite nu  P_nu(c) = int_0^inf f_nu(s) P_inf(c s) ds, f_nu the density of sqrt(chi2_nu/nu),
             by Gauss-Legendre panels over the range where log f_nu is within 45 of its
             maximum, 8 equal panels refined at c s in {1/2, 1, 2, 4, 8}, 10 nodes each
             (total mass exact to 6e-15 for nu = 1 ... 1e6, 12 panels to 1e-17; the t
             distribution, smm with one statistic, reproduced to 1e-13; 4 panels, the first
             setting, erred by 3e-9).
  quantiles  secant iteration on the same P from (guess, 1.01 guess) until the step is below
             1e-15 relative.

Columns: family, nu ('inf' or a number), sides (dunnett only, else 0), a (colon list: k for
range/anom-equal, loadings, scales, group sizes, weights), m (colon list of multiplicities or
empty), c, p, kind ('p' a probability row, 'q' a critical value row: c is the quantile of p).
Tolerance used by the tests: 1e-8 absolute in p; critical values see tests/maxdist.
"""
import math
import sys
from multiprocessing import Pool

import mpmath as mp

mp.mp.dps = 22
INF = None


def Phi(x):
    return mp.ncdf(x)


# ----------------------------------------------------------------------------- infinite nu
def range_inf(c, k):
    c = mp.mpf(c)
    if c <= 0:
        return mp.mpf(0)
    if k == 2:
        return mp.erf(c / 2)
    f = lambda x: mp.npdf(x) * (Phi(x + c) - Phi(x)) ** (k - 1)
    return k * mp.quad(f, [-mp.inf, -c - 2, -c, -c / 2, 0, 2, mp.inf])


def range_unequal_inf(c, s, m):
    c = mp.mpf(c)
    if c <= 0:
        return mp.mpf(0)
    total = mp.mpf(0)
    for i in range(len(s)):
        def f(y, i=i):
            r = mp.npdf(y / s[i]) / s[i]
            for j in range(len(s)):
                e = m[j] - (1 if i == j else 0)
                if e != 0:
                    r *= (Phi((y + c) / s[j]) - Phi(y / s[j])) ** e
            return r
        lo = -c - 9 * max(s)
        total += m[i] * mp.quad(f, [-mp.inf, lo, -c, -c / 2, 0, 9 * max(s), mp.inf])
    return total


def dunnett_inf(c, lam, m, sides):
    c = mp.mpf(c)
    q = [mp.mpf(l) / mp.sqrt(1 - mp.mpf(l) ** 2) for l in lam]
    r = [1 / mp.sqrt(1 - mp.mpf(l) ** 2) for l in lam]

    def f(z):
        v = mp.npdf(z)
        for qi, ri, mi in zip(q, r, m):
            if sides == 1:
                F = Phi(qi * z + ri * c)
            else:
                F = Phi(qi * z + ri * c) - Phi(qi * z - ri * c)
            v *= F ** mi
        return v
    pts = sorted(set([-mp.inf, mp.inf, 0] + [x for qi, ri in zip(q, r) for x in (-ri * c / qi, ri * c / qi)]))
    pts = [p for p in pts if p == -mp.inf or p == mp.inf or abs(p) < 40]
    pts = sorted(set(pts + [-8, 8]))
    return mp.quad(f, pts)


def smm_inf(c, s, m):
    c = mp.mpf(c)
    if c <= 0:
        return mp.mpf(0)
    v = mp.mpf(1)
    for si, mi in zip(s, m):
        v *= mp.erf(c / (mp.mpf(si) * mp.sqrt(2))) ** mp.mpf(mi)
    return v


def grouprange_inf(c, d, m):
    v = mp.mpf(1)
    for di, mi in zip(d, m):
        if di <= 1:
            continue
        if di == 2:
            g = mp.erf(mp.mpf(c) / 2)
        elif float(di).is_integer():
            g = range_inf(c, int(di))
        else:
            g = range_unequal_inf(c, [mp.mpf(1)], [mp.mpf(di)])
        v *= g ** int(mi)
    return v


def anom_ab(w, m):
    S = sum(mp.mpf(mi) * mp.mpf(wi) for wi, mi in zip(w, m))
    a = [mp.sqrt(1 - mp.mpf(wi) / S) for wi in w]
    b = [mp.sqrt(mp.mpf(wi) / S) for wi in w]
    return a, b


def anom_inf(c, w, m):
    c = mp.mpf(c)
    if c <= 0:
        return mp.mpf(0)
    k = sum(m)
    if k == 2:
        return mp.erf(c / mp.sqrt(2))
    if k == 3:
        # Expand to three single means.
        ww = []
        for wi, mi in zip(w, m):
            ww += [wi] * int(mi)
        a, b = anom_ab(ww, [1, 1, 1])
        mu_f = -b[0] * b[1] / a[0] ** 2
        sd = mp.sqrt(a[1] ** 2 - (b[0] * b[1]) ** 2 / a[0] ** 2)
        h3 = c * a[2] * b[2]

        def f(y):
            lo = max(-c * a[1], (-h3 - b[0] * y) / b[1])
            hi = min(c * a[1], (h3 - b[0] * y) / b[1])
            if hi <= lo:
                return mp.mpf(0)
            mu = mu_f * y
            return mp.npdf(y / a[0]) / a[0] * (Phi((hi - mu) / sd) - Phi((lo - mu) / sd))
        pts = [-c * a[0], c * a[0]]
        for s1 in (-1, 1):
            for s2 in (-1, 1):
                y = (s1 * h3 - s2 * c * a[1] * b[1]) / b[0]
                if -c * a[0] < y < c * a[0]:
                    pts.append(y)
        pts = sorted(set(pts + [mp.mpf(0)]))
        return mp.quad(f, pts)
    a, b = anom_ab(w, m)

    def f(x):
        v = mp.npdf(x)
        for ai, bi, mi in zip(a, b, m):
            z = c * ai - 1j * bi * x
            v *= (2 * mp.re(mp.erfc(-z / mp.sqrt(2)) / 2) - 1) ** mi
        return v
    # The integrand oscillates and decays only like x^-k (each factor grows like e^(b_i^2 x^2/2)
    # / x and sum b_i^2 = 1 cancels phi), so the part beyond X is about X^-(k-1): to X = 60 that
    # is 7e-9 at k = 4, c = 2. For k = 4 the integral is taken to X = 120 and 240 and the X^-3
    # tail extrapolated (Richardson); k = 5 to X = 60 leaves 4e-12 (checked against the
    # extrapolated value), X = 30 (k <= 10) or 20 beyond leave less than 1e-11.
    if k <= 4:
        part1 = 2 * mp.quad(f, mp.linspace(0, 120, 241))
        part2 = part1 + 2 * mp.quad(f, mp.linspace(120, 240, 241))
        return part2 + (part2 - part1) / (2 ** (k - 1) - 1)
    X = 60 if k <= 5 else (30 if k <= 10 else 20)
    return 2 * mp.quad(f, mp.linspace(0, X, 2 * X + 1))


# ----------------------------------------------------------------------------- finite nu
_gl = {}


def gauss_legendre(n):
    if n in _gl:
        return _gl[n]
    xs, ws = [], []
    for i in range(1, n + 1):
        x = mp.cos(mp.pi * (i - mp.mpf(1) / 4) / (n + mp.mpf(1) / 2))
        for _ in range(100):
            p0, p1 = mp.mpf(1), x
            for j in range(2, n + 1):
                p0, p1 = p1, ((2 * j - 1) * x * p1 - (j - 1) * p0) / j
            dp = n * (x * p1 - p0) / (x * x - 1)
            dx = p1 / dp
            x -= dx
            if abs(dx) < mp.mpf(10) ** (-mp.mp.dps + 2):
                break
        xs.append(x)
        ws.append(2 / ((1 - x * x) * dp * dp))
    _gl[n] = (xs, ws)
    return xs, ws


def bisect_root(g, a, b, steps=90):
    """Root of g in [a, b] (g(a), g(b) of opposite signs) by bisection: the ends of the density
    range need not be exact, only found reliably at every working precision."""
    ga = g(a)
    for _ in range(steps):
        mid = (a + b) / 2
        gm = g(mid)
        if (gm > 0) == (ga > 0):
            a, ga = mid, gm
        else:
            b = mid
    return (a + b) / 2


def mixture(pinf, c, nu, panels=8, n=10, scales=(1,)):
    """P_nu(c) = int f(s) P_inf(c s) ds over the sqrt(chi2_nu / nu) density f, by n-node
    Gauss-Legendre panels: the density's range in equal parts, cut again where P_inf(c s) rises,
    at c s = u sigma for u in {1/2, 1, 2, 4, 8} and every sigma in scales."""
    if nu is INF:
        return pinf(c)
    nu = mp.mpf(nu)
    lc = (nu / 2) * mp.log(nu / 2) - mp.loggamma(nu / 2) + mp.log(2)
    logf = lambda s: lc + (nu - 1) * mp.log(s) - nu * s * s / 2
    smode = mp.sqrt((nu - 1) / nu) if nu > 1 else mp.mpf(0)
    lmax = logf(smode) if smode > 0 else lc
    # upper end
    # (bracketed from the mode outward: the density's width is about 1/sqrt(2 nu))
    previous, hi = smode, smode + 1 / mp.sqrt(nu)
    while logf(hi) > lmax - 45:
        previous, hi = hi, smode + 2 * (hi - smode)
    hi = bisect_root(lambda s: logf(s) - (lmax - 45), previous, hi)
    lo = mp.mpf(0)
    if smode > 0 and nu > 1:
        t = smode / 2
        while t > 1e-30 and logf(t) > lmax - 45:
            t /= 2
        if t > 1e-30:
            lo = bisect_root(lambda s: logf(s) - (lmax - 45), t, smode)
    # Panels: the density range in equal parts, refined where P_inf(c s) rises (c s of order 1).
    cuts = [lo + (hi - lo) * j / panels for j in range(panels + 1)]
    for sigma in scales:
        cuts += [u * sigma / c for u in (0.5, 1, 2, 4, 8) if lo < u * sigma / c < hi]
    cuts = sorted(set(cuts))
    xs, ws = gauss_legendre(n)
    total = mp.mpf(0)
    for a, b in zip(cuts[:-1], cuts[1:]):
        width = b - a
        for x, w in zip(xs, ws):
            s = a + (x + 1) * width / 2
            total += w * width / 2 * mp.exp(logf(s)) * pinf(c * s)
    return total


def family_pinf(fam, a, m, sides):
    if fam == 'range':
        return lambda c: range_inf(c, int(a[0]))
    if fam == 'range-u':
        return lambda c: range_unequal_inf(c, [mp.mpf(x) for x in a], [mp.mpf(x) for x in m])
    if fam == 'dunnett':
        return lambda c: dunnett_inf(c, [mp.mpf(x) for x in a], [mp.mpf(x) for x in m], sides)
    if fam == 'smm':
        return lambda c: smm_inf(c, [mp.mpf(x) for x in a], [mp.mpf(x) for x in m])
    if fam == 'grouprange':
        return lambda c: grouprange_inf(c, [mp.mpf(x) for x in a], m)
    if fam == 'anom':
        if not m:
            return lambda c: anom_inf(c, [1], [int(a[0])])
        return lambda c: anom_inf(c, [mp.mpf(x) for x in a], [int(x) for x in m])
    raise ValueError(fam)


def prob(fam, nu, sides, a, m, c):
    return mixture(family_pinf(fam, a, m, sides), mp.mpf(c), nu)


GUESSES = {}


def load_guesses(path):
    """Optional starting points of the quantile rows: lines 'family,nu,sides,a,m,p,c'. They only
    set where the secant starts (and so its cost); the result is the root of the mpmath P."""
    try:
        with open(path) as f:
            for line in f:
                if line.startswith('#') or not line.strip():
                    continue
                fam, nu, sides, a, m, p, c = line.strip().split(',')
                GUESSES[(fam, nu, sides, a, m, p)] = float(c)
    except OSError:
        pass


def quant(fam, nu, sides, a, m, p, guess):
    """Secant iteration on P(c) - p from (guess, (1 + d) guess) until the step is below 1e-15
    relative (the error after such a step is far smaller: superlinear convergence); d = 1e-9 for
    a guess from the guesses file (good to about 1e-9), else 1e-2."""
    key = (fam, 'inf' if nu is INF else repr(nu), str(sides), fmt_list(a), fmt_list(m), repr(float(p)))
    d = mp.mpf('0.01')
    if key in GUESSES:
        guess, d = GUESSES[key], mp.mpf('1e-9')
    f = lambda c: prob(fam, nu, sides, a, m, c) - p
    x0, x1 = mp.mpf(guess), mp.mpf(guess) * (1 + d)
    f0, f1 = f(x0), f(x1)
    for _ in range(60):
        if f1 == f0:
            raise ValueError('flat secant (start too far): %r' % ((fam, nu, sides, a, m, p),))
        x2 = x1 - f1 * (x1 - x0) / (f1 - f0)
        if fam != 'dunnett' or sides == 2:  # positive statistics: stay above 0
            x2 = max(x2, x1 / 2)
        x0, f0 = x1, f1
        x1 = x2
        if abs(x1 - x0) < mp.mpf(10) ** -15 * abs(x1):
            return x1
        f1 = f(x1)
    raise ValueError('quantile iteration did not converge: %r' % ((fam, nu, sides, a, m, p),))


def fmt_list(v):
    return ':'.join(str(x) for x in v)


# Working precision: 22 digits for the range and deviation families; 20 for dunnett and smm, whose finite-nu
# rows are the costly ones (20 digits: the chi density's normalisation at nu = 1e6 to 1e-13).
DPS = {'dunnett': 20, 'smm': 20}


def task(row):
    kind, fam, nu, sides, a, m, x = row
    mp.mp.dps = DPS.get(fam, 22)
    if kind == 'p':
        c = x
        p = prob(fam, nu, sides, a, m, c)
    else:
        p, guess = x
        c = quant(fam, nu, sides, a, m, mp.mpf(p), guess)
    nus = 'inf' if nu is INF else repr(nu)
    line = '%s,%s,%d,%s,%s,%s,%s,%s' % (fam, nus, sides, fmt_list(a), fmt_list(m),
                                       mp.nstr(c, 20), mp.nstr(p, 20), kind)
    print(line, file=sys.stderr, flush=True)
    return line


def rows_shared():
    """Rows of the range, range-u, grouprange and anom families."""
    out = []
    q95 = {2: 2.772, 3: 3.314, 5: 3.858, 10: 4.474, 20: 5.012, 50: 5.65, 100: 6.1}
    for k in (2, 3, 5, 10, 20, 50, 100):
        for cf in (0.6, 1.0, 1.25):
            out.append(('p', 'range', INF, 0, [k], [], round(q95[k] * cf, 3)))
        for nu in ((1, 2, 5, 10, 120, 10000, 1000000) if k in (3, 10, 100) else (1, 10, 1000000)):
            out.append(('p', 'range', nu, 0, [k], [], round(q95[k] * (1 + 2.0 / nu), 3)))
    for k, nu, p, g in ((3, INF, 0.95, 3.314), (10, INF, 0.95, 4.474), (50, INF, 0.99, 6.1),
                        (3, 10, 0.95, 3.877), (10, 10, 0.99, 6.99), (50, 10, 0.95, 7.2)):
        out.append(('q', 'range', nu, 0, [k], [], (p, g)))
    for s, m in (([1, 2], [1, 1]), ([1, 1.5, 3], [2, 1, 3]), ([0.5, 1, 2, 4], [1, 2, 2, 1])):
        for c in (2.0, 4.5, 8.0):
            out.append(('p', 'range-u', INF, 0, s, m, c))
    for d, m in (([3], [2]), ([2, 3, 5], [1, 2, 1]), ([2.5, 4], [1, 1])):
        for nu in (INF, 5, 50):
            out.append(('p', 'grouprange', nu, 0, d, m, round(4.0 * (1 + 2.0 / nu if nu else 1), 3)))
    out.append(('q', 'grouprange', INF, 0, [2, 3, 5], [1, 2, 1], (0.95, 4.2)))
    for k in (3, 4, 5, 10, 20, 50, 100):
        for c in (2.0, 2.9):
            out.append(('p', 'anom', INF, 0, [k], [], c))
    for k, nu in ((3, 5), (3, 50), (3, 1000), (5, 20), (10, 100)):
        out.append(('p', 'anom', nu, 0, [k], [], round(2.7 * (1 + 1.5 / nu), 3)))
    for w, m in (([1, 2, 4], [1, 1, 1]), ([1, 3], [3, 2]), ([0.5, 1, 1.5, 2], [1, 1, 2, 1])):
        for nu in ((INF, 10) if sum(m) == 3 else (INF,)):
            out.append(('p', 'anom', nu, 0, w, m, 2.6 if nu is INF else 3.0))
    for k, nu, p, g in ((3, INF, 0.95, 2.34), (10, INF, 0.95, 2.9), (3, 20, 0.99, 3.4), (5, INF, 0.99, 3.2), (4, INF, 0.95, 2.55)):
        out.append(('q', 'anom', nu, 0, [k], [], (p, g)))
    out.append(('p', 'anom', 1000000, 0, [5], [], 2.7))
    return out


def t_quantile(p, nu):
    """Student t quantile (one-sided), normal for nu None; only a start for the secant search."""
    p = mp.mpf(p)
    if nu is INF:
        return mp.sqrt(2) * mp.erfinv(2 * p - 1)
    nu = mp.mpf(nu)

    def cdf(t):
        x = nu / (nu + t * t)
        tail = mp.betainc(nu / 2, mp.mpf(1) / 2, 0, x, regularized=True) / 2
        return 1 - tail if t > 0 else tail
    z = mp.sqrt(2) * mp.erfinv(2 * p - 1)
    start = z * (1 + (1 + z * z) / (4 * nu))
    try:
        return mp.findroot(lambda t: cdf(t) - p, start)
    except (ValueError, ZeroDivisionError):
        return start


def sidak_guess(p, nu, count, two_sided, shrink):
    """Sidak-type start for a quantile: the t point at p^(1/count), times shrink."""
    if two_sided:
        return float(t_quantile(mp.mpf(1) / 2 + mp.mpf(p) ** (mp.mpf(1) / count) / 2, nu)) * shrink
    return float(t_quantile(mp.mpf(p) ** (mp.mpf(1) / count), nu)) * shrink


def rows_factor():
    """Rows of the one-factor (dunnett) and independent (smm) families."""
    out = []
    sets = (([0.7071067811865476], [2]), ([0.7071067811865476], [9]), ([0.3, 0.6, 0.9], [2, 3, 1]),
            ([0.01, 0.5, 0.99], [1, 2, 1]), ([0.7071067811865476], [99]))
    for lam, m in sets:
        for sides in (1, 2):
            for nu in (INF, 1, 20, 1000000):
                base = 2.2 if sides == 2 else 1.9
                c = round(base * (1 + 0.15 * math.log(sum(m))) * (1 + 1.5 / nu if nu else 1), 3)
                out.append(('p', 'dunnett', nu, sides, lam, m, c))
    for sides, nu, k, p, g in ((2, INF, 3, 0.95, 2.212), (2, 20, 5, 0.95, 2.65), (1, INF, 9, 0.99, 2.9),
                               (1, 10, 4, 0.95, 2.47), (2, 1000000, 20, 0.99, 3.6)):
        out.append(('q', 'dunnett', nu, sides, [0.7071067811865476], [k], (p, g)))
    for s, m in (([1], [3]), ([1, 2], [2.5, 1]), ([0.5, 1, 3], [1, 4, 2])):
        for nu in (INF, 1, 3, 10, 100, 1000000):
            out.append(('p', 'smm', nu, 0, s, m, round(2.6 * max(s) * (1 + 2.0 / nu if nu else 1), 3)))
    out.append(('q', 'smm', INF, 0, [1], [3], (0.95, 2.38)))
    out.append(('q', 'smm', 10, 0, [1, 2], [2.5, 1], (0.99, 6.9)))
    # Equal correlation 1/2 (comparisons with a control, equal sizes) and unequal loadings over a
    # wider range of degrees of freedom, at a central and an upper-tail critical value.
    half = 0.7071067811865476
    for lam, m in (([half], [4]), ([half], [19]), ([0.2, 0.5, 0.8, 0.95], [3, 3, 3, 3])):
        for sides in (1, 2):
            for nu, f in ((2, 1.3), (10, 0.75), (10000, 1.3)):
                base = 2.2 if sides == 2 else 1.9
                c = base * (1 + 0.15 * math.log(sum(m))) * (1 + 1.5 / nu)
                out.append(('p', 'dunnett', nu, sides, lam, m, round(c * f, 3)))
    # One-sided below P(0): negative critical values.
    for nu in (INF, 5):
        out.append(('p', 'dunnett', nu, 1, [half], [2], -0.5))
        out.append(('p', 'dunnett', nu, 1, [0.3, 0.6, 0.9], [2, 3, 1], -1.0))
    # Quantiles: equal correlation 1/2, m = 1, 4, 19, 99 statistics (2 to 100 means).
    for sides in (1, 2):
        for m in (1, 4, 19, 99):
            for nu in (INF, 5, 20):
                out.append(('q', 'dunnett', nu, sides, [half], [m],
                            (0.95, sidak_guess(0.95, nu, m, sides == 2, 0.98))))
        for nu in (1, 1000000):
            out.append(('q', 'dunnett', nu, sides, [half], [4], (0.95, sidak_guess(0.95, nu, 4, sides == 2, 0.98))))
        for nu in (INF, 10):
            out.append(('q', 'dunnett', nu, sides, [half], [4], (0.99, sidak_guess(0.99, nu, 4, sides == 2, 0.98))))
            out.append(('q', 'dunnett', nu, sides, [0.2, 0.5, 0.8, 0.95], [3, 3, 3, 3],
                        (0.95, sidak_guess(0.95, nu, 12, sides == 2, 0.97))))
            out.append(('q', 'dunnett', nu, sides, [0.01, 0.5, 0.99], [1, 2, 1],
                        (0.95, sidak_guess(0.95, nu, 4, sides == 2, 0.97))))
    out.append(('q', 'dunnett', INF, 1, [half], [4], (0.5, 0.8)))
    # Published tables at equal correlation 1/2: probabilities at the printed value +- half a unit
    # of its last digit, which bracket 0.95 when the printed digits are right. Two-sided: Dunnett
    # (1964, Biometrics 20, Table II) at nu = 10 and 60, m = 2..9 treatments; one-sided: Dunnett
    # (1955, JASA 50, Table 1a) at nu = 60, m = 6 and 7 and at nu = 30, m = 5, whose printed 2.35,
    # 2.39 and 2.33 disagree with the computed 2.3448, 2.3954 and 2.3352.
    two_sided_1964 = {10: (2.57, 2.76, 2.89, 2.99, 3.07, 3.14, 3.19, 3.24),
                      60: (2.27, 2.41, 2.51, 2.58, 2.64, 2.69, 2.73, 2.77)}
    for nu, values in two_sided_1964.items():
        for m, c in zip(range(2, 10), values):
            for d in (-0.005, 0.005):
                out.append(('p', 'dunnett', nu, 2, [half], [m], round(c + d, 3)))
    for nu, m, c in ((60, 6, 2.35), (60, 7, 2.39), (30, 5, 2.33)):
        for d in (-0.005, 0.005):
            out.append(('p', 'dunnett', nu, 1, [half], [m], round(c + d, 3)))
    # Independent family: more degrees of freedom for the sets above, and quantiles over k and nu.
    for s, m in (([1], [3]), ([1, 2], [2.5, 1]), ([0.5, 1, 3], [1, 4, 2])):
        for nu in (2, 5, 10000):
            out.append(('p', 'smm', nu, 0, s, m, round(2.6 * max(s) * (1 + 2.0 / nu), 3)))
    for k in (1, 2, 5, 20, 100):
        for nu in (INF, 3, 10000):
            for c in (0.5, 6.0):
                out.append(('p', 'smm', nu, 0, [1], [k], c))
    for k in (2, 3, 5, 10, 20, 50, 100):
        for nu in (INF, 1, 2, 3, 5, 10, 20, 60, 100, 10000, 1000000):
            for p in (0.95, 0.99):
                out.append(('q', 'smm', nu, 0, [1], [k], (p, sidak_guess(p, nu, k, True, 1.0))))
    for s, m in (([1, 2], [2.5, 1]), ([0.5, 1, 3], [1, 4, 2])):
        for nu in (INF, 5, 100, 1000000):
            out.append(('q', 'smm', nu, 0, s, m, (0.95, 3 * sidak_guess(0.95, nu, sum(m), True, 1.0))))
    return out


def rows():
    return rows_shared() + rows_factor()


def cheap_first(rs):
    """Independent-family rows, then infinite nu, then the costly finite-nu one-factor rows."""
    return sorted(rs, key=lambda r: (r[1] == 'dunnett', r[1] == 'dunnett' and r[2] is not INF))


HEADER = '''\
# Maximum-statistic reference: probabilities and critical values of the range (range, range-u),
# group-range (grouprange), mean-deviation (anom), one-factor (dunnett) and independent (smm)
# families, computed with mpmath (dps 22; 20 for dunnett and smm) from the defining integrals by
# data/reference/gen/gen_maxdist_reference.py (see its docstring for the forms), independently of
# the C++ code. Regenerate: python3 gen_maxdist_reference.py 2 maxdist_reference.csv [all|shared|factor]
# (2 processes; several hours of CPU; gen_maxdist_guesses.csv only speeds up the quantile rows)
# Columns:
#   family  range | range-u | grouprange | anom | dunnett | smm
#   nu      'inf' or the degrees of freedom
#   sides   dunnett: 1 one-sided (max T_i), 2 two-sided (max |T_i|); other families 0
#   a       colon list: range/anom with empty m: k (number of means); range-u: scales sigma_i;
#           grouprange: group sizes d_i; anom with m: weights w_i; dunnett: loadings lambda_i;
#           smm: scales sigma_i
#   m       colon list of multiplicities (empty for range and equal-weight anom)
#   c       critical value (input of a 'p' row; for a 'q' row the quantile of p)
#   p       P(max statistic <= c)
#   kind    p: probability row; q: critical-value row (c solves P(c) = p)
# Accuracy: infinite nu, |error| < 1e-15 in p (mpmath quad), except anom with k = 4 or 5 means,
# whose complex-argument integrand decays only like x^-k: about 1e-10 (k = 4, tail extrapolated)
# and 4e-12 (k = 5); anom with k = 3 uses an exact planar form. Finite nu, |error| < 1e-13 in p
# (8 Gauss-Legendre panels of 10 nodes over the sqrt(chi2/nu) density; total mass checked to
# 6e-15 and the t distribution reproduced to 1e-13 for nu = 1 ... 1e6). q rows: the secant step
# below 1e-15 relative (c to about 1e-13 relative or better).
'''


if __name__ == '__main__':
    procs = int(sys.argv[1]) if len(sys.argv) > 1 else 2
    path = sys.argv[2] if len(sys.argv) > 2 else 'maxdist_reference.csv'
    section = sys.argv[3] if len(sys.argv) > 3 else 'all'
    # 'all' = 'shared' then 'factor': the committed CSV is the two section runs concatenated.
    rs = {'all': lambda: rows_shared() + cheap_first(rows_factor()), 'shared': rows_shared,
          'factor': lambda: cheap_first(rows_factor())}[section]()
    import os
    load_guesses(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'gen_maxdist_guesses.csv'))
    if path == '--list-quantiles':  # the quantile rows, for producing the guesses file
        for kind, fam, nu, sides, a, m, x in rs:
            if kind == 'q':
                print('%s,%s,%d,%s,%s,%r' % (fam, 'inf' if nu is INF else repr(nu), sides, fmt_list(a), fmt_list(m), float(x[0])))
        sys.exit(0)
    with Pool(procs) as pool, open(path + '.partial', 'w') as f:
        f.write(HEADER)
        f.write('family,nu,sides,a,m,c,p,kind\n')
        for line in pool.imap(task, rs, chunksize=1):
            f.write(line + '\n')
            f.flush()
    os.replace(path + '.partial', path)
