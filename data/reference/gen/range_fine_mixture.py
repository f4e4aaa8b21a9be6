"""The finite-nu studentized range by a finer chi mixture than gen_maxdist_reference.py's (imported
by gen_range_small_nu.py and gen_range_side_by_side.py).

gen_maxdist_reference.py integrates P_inf(c s) against the sqrt(chi2_nu/nu) density with 8 equal
panels refined at c s in {1/2, 1, 2, 4, 8}, 10 Gauss-Legendre nodes each. With many means P_inf
climbs from 0 to 1 over a short stretch of c s (k = 100: c s from about 4 to 7), which that rule
resolves to about 1e-8 only (7.6e-9 at nu = 1, k = 100, c = 18.3). Here: 32 equal panels out to
where log f is 60 below its largest value, plus cuts at every 1/4 of c s from 1 to 12, 20 nodes
each. At the points checked this agrees with the C++ precise evaluation (an independent rule: the
trapezoidal rule in log x with step halving) to 6e-13.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_maxdist_reference as g  # noqa: E402
import mpmath as mp  # noqa: E402


def fine_mixture(pinf, c, nu, panels=32, n=20):
    nu = mp.mpf(nu)
    lc = (nu / 2) * mp.log(nu / 2) - mp.loggamma(nu / 2) + mp.log(2)
    logf = lambda s: lc + (nu - 1) * mp.log(s) - nu * s * s / 2
    smode = mp.sqrt((nu - 1) / nu)
    lmax = logf(smode) if smode > 0 else lc
    hi = smode + 1
    while logf(hi) > lmax - 60:
        hi *= 2
    hi = g.bisect_root(lambda s: logf(s) - (lmax - 60), smode if smode > 0 else mp.mpf('1e-30'), hi)
    cuts = [hi * j / panels for j in range(panels + 1)]
    cuts += [mp.mpf(j) / 4 / c for j in range(4, 49) if mp.mpf(j) / 4 / c < hi]
    cuts = sorted(set(cuts))
    xs, ws = g.gauss_legendre(n)
    total = mp.mpf(0)
    for a, b in zip(cuts[:-1], cuts[1:]):
        for x, w in zip(xs, ws):
            s = a + (x + 1) * (b - a) / 2
            if s > 0:
                total += w * (b - a) / 2 * mp.exp(logf(s)) * pinf(c * s)
    return total


def range_probability(k, nu, c):
    """P(range of k means / s <= c), nu None for infinite nu (then the integral of
    gen_maxdist_reference.py), else by fine_mixture."""
    c = mp.mpf(c)
    if nu is None:
        return g.range_inf(c, k)
    return fine_mixture(lambda x: g.range_inf(x, k), c, nu)
