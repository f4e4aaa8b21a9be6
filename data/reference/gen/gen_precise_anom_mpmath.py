#!/usr/bin/env python3
"""mpmath references for the precise analysis of means with four or more means and unequal
weights (tests/maxdist/precise_anom_weights_test.cpp reads data/reference/precise_anom_mpmath.csv;
CI never runs this script).

Form: with weights w_i of multiplicities m_i, S = sum m_i w_i, a_i = sqrt(1 - w_i/S),
b_i = sqrt(w_i/S), theta_i = c a_i b_i,
    P_inf(c) = 2 int_0^inf phi(x) prod_i F_i(x)^m_i dx,  F_i(x) = 2 Re Phi(c a_i - i b_i x) - 1,
the complex Phi by mpmath's erfc. The integrand phi(0) prod G_i^m_i, G_i(x) =
e^(-b_i^2 x^2/2) F_i(x), is entire, oscillates and decays only like x^-k, so it is integrated
  - on [0, X], X = 1.5 max(c a_i/b_i) + 3, by Gauss-Legendre (mp.quad) on unit panels;
  - beyond X term by term: G_i = A_i + B_i with A_i = e^(-b^2 z^2/2) erfc((-c a - i b z)/sqrt2)/2
    (frequency -theta_i) and B_i = -e^(-b^2 z^2/2) erfc((c a - i b z)/sqrt2)/2 (+theta_i); the
    product expands into terms of frequency Omega = sum (m_i - 2 j_i) theta_i (summed group by
    group, equal frequencies merged), and the terms with Omega > 0 (< 0) are integrated along the
    ray z = X + s (1 + i/2) (z = X + s (1 - i/2)), where they decay exponentially, those with
    Omega = 0 along the real axis (s to infinity, mp.quad on the panels RAY_POINTS).
  This shares the idea of the C++ rule (dist/precise_mean_deviation.cpp) but not its split point
  (X = max (c a_i + 1)/b_i there), its rays (slope 1 there), its rule (adaptive Gauss-Legendre
  there), its complex error function or its arithmetic.
  Precision: mp.dps 16 for [0, X], 13 for the rays. Checks: the imaginary part of the tail is
  below 1e-15 (asserted); at k = 4, c = 2.5 a different split point and slope (X = 20, slope 0.9)
  agree to 1e-21 at mp.dps 20, and the settings here reproduce that value to the figure in the
  CSV header; at c = 0.136 (k = 4) mp.dps 16/13 and 20/18 and X = 12 agree to 2e-18; the
  real-axis integral to x = 240 with the x^-3 tail extrapolated (gen_maxdist_reference.py)
  agrees to 4e-13 at k = 4, c = 2.5 (its stated accuracy there is 1e-11).
Finite nu: P_nu(c) = int_0^inf f_nu(s) P_inf(c s) ds, f_nu the density of sqrt(chi2_nu/nu), by
mp.quad (tanh-sinh) with break points at the density's mode and where c s crosses 1, 2, 4, 8,
over a Chebyshev interpolant of P_inf on [0, 9.5] (N nodes below; P_inf = 1 beyond 9.5, off by
less than 2 k Q(9.5) < 1e-19). The interpolant's error is measured against direct evaluations
at the infinite-nu rows' c values and written to the header.
Quantile rows: mp.findroot (secant) on the same P, from a bisection start, to 1e-18.

    python3 data/reference/gen/gen_precise_anom_mpmath.py [out.csv]

(2 processes; about 20 minutes on a shared 2-core machine. The P_inf values are kept in
out.csv.cache, so an interrupted run resumes; delete it after a change of the method.)
Columns as in maxdist_reference.csv: family, nu, sides, a (weights), m (multiplicities), c, p,
kind ('p': P(c) = p; 'q': c is the p-quantile). Test tolerances: 1e-12 absolute in p, 1e-10
relative in c.
"""
import datetime
import os
import sys
from multiprocessing import Pool

import mpmath as mp

DPS = 16        # working precision of the [0, X] part (P to about 1e-16)
TAIL_DPS = 13   # of the rays (12 left 6e-15 at k = 4, c = 2.5; 14 left 1e-17)
CMAX = 9.5
NCHEB = 72
# (weights, multiplicities): k = 4, 5, 8, 12.
SETS = [
    ([1, 2, 3, 4], [1, 1, 1, 1]),
    ([0.5, 1, 2, 4], [1, 2, 1, 1]),
    ([1, 1.25, 1.5, 2, 2.5, 3, 4, 6], [1, 1, 1, 1, 1, 1, 1, 1]),
    ([0.8, 1, 2, 3.5], [1, 5, 4, 2]),
]
NUS = [5, 10, 30, 120, None]
# Panels of the rays: 4^j up to 4^10, then to infinity. (Panels 0, 1, 4, 16, 64, inf, the first
# setting, left 3e-11 at k = 4, c = 0.14: Gauss-Legendre on [64, inf] misses a slow s^-4 tail.)
RAY_POINTS = [0] + [4 ** j for j in range(11)] + [mp.inf]
C_VALUES = [2.4, 3.1]
P_VALUES = ['0.95', '0.99']


def ab(w, m):
    S = sum(mp.mpf(mi) * mp.mpf(wi) for wi, mi in zip(w, m))
    return [mp.sqrt(1 - mp.mpf(wi) / S) for wi in w], [mp.sqrt(mp.mpf(wi) / S) for wi in w]


def pinf(c, w, m, X=None, slope=mp.mpf(1) / 2):
    c = mp.mpf(c)
    if c <= 0:
        return mp.mpf(0)
    a, b = ab(w, m)
    th = [c * ai * bi for ai, bi in zip(a, b)]
    r2 = mp.sqrt(2)
    if X is None:
        X = max(c * ai / bi for ai, bi in zip(a, b)) * mp.mpf('1.5') + 3

    def near(x):
        v = mp.mpf(1)
        for ai, bi, mi in zip(a, b, m):
            # G = e^(-b^2 x^2/2) (2 Re Phi(c a + i b x) - 1), Phi(z) = erfc(-z/sqrt2)/2
            v *= (mp.exp(-bi * bi * x * x / 2) * (mp.re(mp.erfc(-(c * ai + 1j * bi * x) / r2)) - 1)) ** mi
        return v
    nearv = mp.quad(near, mp.linspace(0, X, int(X) + 2), method='gauss-legendre')
    tol = mp.mpf(10) ** -10 * sum(mi * t for mi, t in zip(m, th))
    freqs = [mp.mpf(0)]
    for mi, ti in zip(m, th):
        freqs = [om + (mi - 2 * j) * ti for om in freqs for j in range(mi + 1)]
    total = mp.mpc(0)
    for sign in (1, -1, 0):
        if not any((om > tol if sign > 0 else (om < -tol if sign < 0 else abs(om) <= tol)) for om in freqs):
            continue
        d = mp.mpc(1, sign * slope)

        def f(s):
            # The expanded product by frequency: group by group, each frequency Omega so far
            # times the m + 1 choices binom(m, j) A^j B^(m - j) (frequency (m - 2j) theta).
            z = X + s * d
            entries = {0: (mp.mpf(0), mp.mpc(1))}
            for ai, bi, mi, ti in zip(a, b, m, th):
                e = mp.exp(-bi * bi * z * z / 2) / 2
                A = e * mp.erfc((-c * ai - 1j * bi * z) / r2)
                B = -e * mp.erfc((c * ai - 1j * bi * z) / r2)
                choices = [(mi - 2 * j, mp.binomial(mi, j) * A ** j * B ** (mi - j)) for j in range(mi + 1)]
                merged = {}
                for om, v in entries.values():
                    for n, w in choices:
                        om2 = om + n * ti
                        key = round(float(om2), 9)
                        if key in merged:
                            merged[key] = (om2, merged[key][1] + v * w)
                        else:
                            merged[key] = (om2, v * w)
                entries = merged
            v = mp.mpc(0)
            for om, value in entries.values():
                if (om > tol if sign > 0 else (om < -tol if sign < 0 else abs(om) <= tol)):
                    v += value
            return v * d
        with mp.workdps(TAIL_DPS):
            part = mp.quad(f, RAY_POINTS, method='gauss-legendre')
        total += part
    if abs(mp.im(total)) > mp.mpf(10) ** -15:
        raise ValueError('imaginary part %s at c=%s w=%s' % (mp.im(total), c, w))
    return 2 * mp.npdf(0) * (nearv + mp.re(total))


def cheb_nodes(n):
    return [CMAX / 2 * (1 + mp.cos(mp.pi * (j + mp.mpf(1) / 2) / n)) for j in range(n)]


def cheb_coefficients(values):
    n = len(values)
    return [2 * mp.fsum(values[j] * mp.cos(mp.pi * i * (j + mp.mpf(1) / 2) / n) for j in range(n)) / n
            for i in range(n)]


def cheb_eval(coef, x):
    if x >= CMAX:
        return mp.mpf(1)
    t = 2 * x / CMAX - 1
    b1 = b2 = mp.mpf(0)
    for ci in reversed(coef[1:]):
        b1, b2 = 2 * t * b1 - b2 + ci, b1
    return t * b1 - b2 + coef[0] / 2


def mixture(pc, c, nu):
    nu = mp.mpf(nu)
    lc = (nu / 2) * mp.log(nu / 2) - mp.loggamma(nu / 2) + mp.log(2)
    dens = lambda s: mp.exp(lc + (nu - 1) * mp.log(s) - nu * s * s / 2) if s > 0 else mp.mpf(0)
    smode = mp.sqrt((nu - 1) / nu)
    pts = sorted(set([mp.mpf(0), smode, smode + 4 / mp.sqrt(nu), smode + 8 / mp.sqrt(nu)] +
                     [u / c for u in (1, 2, 4, 8, CMAX)]))
    return mp.quad(lambda s: dens(s) * pc(c * s), pts + [mp.inf])


def quantile(P, p):
    p = mp.mpf(p)
    lo, hi = mp.mpf(1), mp.mpf(8)
    for _ in range(7):
        mid = (lo + hi) / 2
        if P(mid) < p:
            lo = mid
        else:
            hi = mid
    return mp.findroot(lambda c: P(c) - p, (lo, hi), solver='secant', tol=mp.mpf(10) ** -36)


def task(args):
    mp.mp.dps = DPS
    si, c = args
    w, m = SETS[si]
    return pinf(c, w, m)


def fmt(v):
    return ':'.join(('%r' % x) for x in v)


def set_rows(si, values, direct_values):
    """The rows of one set of weights from its interpolant nodes and direct points."""
    mp.mp.dps = DPS
    w, m = SETS[si]
    coef = cheb_coefficients(values)
    direct = dict(zip(C_VALUES, direct_values))
    err = max(abs(cheb_eval(coef, mp.mpf(c)) - direct[c]) for c in C_VALUES)
    note = ('# set %s/%s: interpolant error %s at the direct points; last 4 coefficients <= %s'
            % (fmt(w), fmt(m), mp.nstr(err, 2), mp.nstr(max(abs(x) for x in coef[-4:]), 2)))
    pc = lambda x: cheb_eval(coef, x)
    lines = []
    for nu in NUS:
        P = (lambda c: pc(c)) if nu is None else (lambda c, nu=nu: mixture(pc, mp.mpf(c), nu))
        nus = 'inf' if nu is None else str(nu)
        for c in C_VALUES:
            p = direct[c] if nu is None else P(mp.mpf(c))
            lines.append('anom,%s,0,%s,%s,%r,%s,p' % (nus, fmt(w), fmt(m), c, mp.nstr(p, 20)))
        for p in P_VALUES:
            q = quantile(P, p)
            lines.append('anom,%s,0,%s,%s,%s,%s,q' % (nus, fmt(w), fmt(m), mp.nstr(q, 20), p))
        print(lines[-1], file=sys.stderr, flush=True)
    return note, lines


def row_task(args):
    return set_rows(*args)


if __name__ == '__main__':
    out = sys.argv[1] if len(sys.argv) > 1 else 'data/reference/precise_anom_mpmath.csv'
    mp.mp.dps = DPS
    nodes = cheb_nodes(NCHEB)
    node_jobs = lambda si: [(si, x) for x in nodes]
    direct_jobs = lambda si: [(si, mp.mpf(c)) for c in C_VALUES]
    jobs = [job for si in range(len(SETS)) for job in node_jobs(si) + direct_jobs(si)]
    # Values already computed (a run may be resumed): out + '.cache', lines 'set|c|P'.
    cache_path = out + '.cache'
    cache = {}
    if os.path.exists(cache_path):
        with open(cache_path) as f:
            for line in f:
                si, c, v = line.strip().split('|')
                cache[(int(si), c)] = mp.mpf(v)
    key = lambda job: (job[0], mp.nstr(job[1], 15))
    todo = [job for job in jobs if key(job) not in cache]
    with Pool(2) as pool:
        with open(cache_path, 'a') as f:
            for i, (job, v) in enumerate(zip(todo, pool.imap(task, todo, chunksize=1))):
                cache[key(job)] = v
                f.write('%d|%s|%s\n' % (job[0], key(job)[1], mp.nstr(v, 22)))
                f.flush()
                print('task %d/%d %s' % (i + 1, len(todo), mp.nstr(v, 17)), file=sys.stderr, flush=True)
        row_jobs = [(si, [cache[key(j)] for j in node_jobs(si)], [cache[key(j)] for j in direct_jobs(si)])
                    for si in range(len(SETS))]
        results = pool.map(row_task, row_jobs, chunksize=1)
    check = task((0, mp.mpf('2.5')))
    dps20 = mp.mpf('0.9544088052879873946')  # k = 4, c = 2.5 at mp.dps 20, X and ray slope as here
    with open(out, 'w') as f:
        f.write('# Generated by data/reference/gen/gen_precise_anom_mpmath.py: mpmath %s, mp.dps %d, %s.\n'
                % (mp.__version__, DPS, datetime.date.today().isoformat()))
        f.write('# Analysis of means, k = 4, 5, 8, 12 with unequal weights: P_inf by the complex-Phi integral\n')
        f.write('# (Gauss-Legendre to X, rays beyond), finite nu by a tanh-sinh chi mixture over a\n')
        f.write('# %d-node Chebyshev interpolant of P_inf on [0, %s]; quantiles by findroot. Test\n' % (NCHEB, CMAX))
        f.write('# tolerances: 1e-12 absolute in p, 1e-10 relative in c.\n')
        f.write('# dps-16/13 settings against dps 20 (k = 4, c = 2.5): %s\n' % mp.nstr(abs(check - dps20), 2))
        for note, _ in results:
            f.write(note + '\n')
        f.write('family,nu,sides,a,m,c,p,kind\n')
        for _, lines in results:
            for line in lines:
                f.write(line + '\n')
