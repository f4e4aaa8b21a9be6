#!/usr/bin/env python3
"""Reference values for the step-down engine's tests (tests/adjust/step_down_*_test.cpp), computed
with mpmath from the raw data, independently of the C++ code.

Writes three tables into data/reference/ (comma-separated, '#' provenance lines, one header line):

step_down_raw_p.csv -- chick weights (data/chick_weights.csv, k = 6 feeds in order of first
  appearance, one-way layout, nu = 71 - 6 = 65): for every pair (i, j), i < j, the statistic
  t = (mean_i - mean_j) / sqrt(MSE (1/n_i + 1/n_j)) and its raw two-sided p-value
  p = 2 P(T_65 > |t|) = I_{nu/(nu+t^2)}(nu/2, 1/2). The tests form Holm's, Holm-Sidak's and
  Shaffer's adjustments from these p-values themselves.

step_down_group_range.csv -- cotton tensile strength (data/published_letters/
  cotton_tensile_strength.csv, k = 5, five pieces each, nu = 20) at nu = 20 and nu = infinity:
  for every pair (i, j) and every shape of a set of groups of means (the sizes of the groups of
  two or more, e.g. "3+2"), P = P(max over the groups of range_g / s <= q), q = sqrt(2) |t| =
  |mean_i - mean_j| / sqrt(MSE / 5), the groups' ranges independent given s:
    P_inf(q) = prod_g W_{d_g}(q),  W_d(w) = d int phi(x) [Phi(x + w) - Phi(x)]^(d-1) dx,
    P_nu(q)  = int_0^inf f_nu(s) P_inf(q s) ds,  f_nu the density of sqrt(chi2_nu / nu).
  W_2(w) = erf(w/2) in closed form.

step_down_one_factor.csv -- chick weights, each mean against meatmeal (control 4), plain
  step-down, two-sided (type -2) and upper one-sided (type -3, the statistic (mean_i -
  mean_control) / se): for every position (the comparisons of the steps l..4 after ordering by the
  raw p-value), P = P(max_{i in S} |T_i| <= |t_l|) (two-sided) or P(max T_i <= t_l) (one-sided),
  T_i = Z_i / s, corr(Z_i, Z_j) = l_i l_j with l_i = sqrt(n_i / (n_i + n_control)) (the means are
  independent, so this one-factor form is exact):
    P = int f_nu(s) int phi(z) prod_i F_i(z, s) dz ds,
    F_i = Phi((c s - l_i z) / sqrt(1 - l_i^2)) [- Phi((-c s - l_i z) / sqrt(1 - l_i^2)) for both sides].

Quadrature: 24-point Gauss-Legendre panels at dps = 20 -- s over [mode - 12 sd, mode + 14 sd] of
f_nu in 8 panels, x over [-w - 10, 10] in panels of width 2, z over [-10, 10] in 10 panels.
Against mpmath's adaptive tanh-sinh quadrature (mp.quad) on the same integrals the group-range
form agreed to 1.4e-20 (q = 3.5, shape 3+2, nu = 20: 0.92419148190560688809).

Self-checks before writing (the script stops when one fails): W_2 by the integral equals erf(w/2)
to 1e-15; the studentized range of 5 means at nu = 20 has P(4.232) = 0.95 to 2e-4 (the printed
table value 4.23, Montgomery's Tukey test on the same data); the one-factor form with one
comparison equals the t distribution to 1e-14.

Accuracy: the first rows of each table are repeated at dps = 25; the largest difference is
written to the table's provenance lines. The tests
assert 1e-8 (group ranges, the stated accuracy of the library's group-range maximum) and 1e-9
(one-factor maximum; the library states 7.6e-10 for its mixing path below 102 degrees of
freedom) absolute in P. Measured when generated: 3.1e-13 and 6.7e-16.

Run once (about an hour on one core; the three tables can be made separately:
gen_step_down.py raw | range | factor): python3 data/reference/gen/gen_step_down.py
"""
import csv
import os
import sys
import time

import mpmath as mp

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, '..', '..', '..'))
OUT = os.path.join(ROOT, 'data', 'reference')


def read_groups(path, response, factor):
    groups = {}
    order = []
    with open(path, newline='') as f:
        for row in csv.DictReader(f):
            g = row[factor]
            if g not in groups:
                groups[g] = []
                order.append(g)
            groups[g].append(mp.mpf(row[response]))
    return order, [groups[g] for g in order]


def one_way(values):
    """Means, sizes, MSE and error degrees of freedom of a one-way layout."""
    means = [mp.fsum(v) / len(v) for v in values]
    sizes = [len(v) for v in values]
    sse = mp.fsum(mp.fsum((x - m) ** 2 for x in v) for v, m in zip(values, means))
    nu = sum(sizes) - len(values)
    return means, sizes, sse / nu, nu


def Phi(x):
    return mp.erfc(-x / mp.sqrt(2)) / 2


def phi(x):
    return mp.exp(-x * x / 2) / mp.sqrt(2 * mp.pi)


def t_two_sided_p(t, nu):
    t = mp.mpf(t)
    return mp.betainc(mp.mpf(nu) / 2, mp.mpf(1) / 2, 0, nu / (nu + t * t), regularized=True)


def t_cdf(t, nu):
    tail = t_two_sided_p(t, nu) / 2
    return 1 - tail if t > 0 else tail


def chi_scale_density(s, nu):
    """Density of s = sqrt(chi2_nu / nu)."""
    nu = mp.mpf(nu)
    return 2 * mp.exp(nu / 2 * mp.log(nu / 2) - mp.loggamma(nu / 2) + (nu - 1) * mp.log(s) - nu * s * s / 2)


# Panels of the three integrals (chi scale s, range variable x, common factor z); 24 nodes each.
S_PANELS = 8
X_WIDTH = 2
Z_PANELS = 5
Z_WIDTH = 2

_NODES = {}


def nodes():
    """24-point Gauss-Legendre nodes and weights on [-1, 1] at the working precision."""
    key = mp.mp.prec
    if key not in _NODES:
        _NODES[key] = mp.calculus.quadrature.GaussLegendre(mp.mp).calc_nodes(4, mp.mp.prec)
    return _NODES[key]


def panels(f, edges):
    """Sum of 24-point Gauss-Legendre rules over the panels [edges[i], edges[i+1]]."""
    total = mp.mpf(0)
    for a, b in zip(edges[:-1], edges[1:]):
        half = (mp.mpf(b) - a) / 2
        mid = (mp.mpf(b) + a) / 2
        total += half * mp.fsum(w * f(mid + half * x) for x, w in nodes())
    return total


def s_edges(nu):
    """Panels for the chi scale s: where s^(nu-1) exp(-nu s^2 / 2) is within e^-60 of its peak."""
    mode = mp.sqrt(mp.mpf(nu - 1) / nu)
    sd = 1 / mp.sqrt(2 * mp.mpf(nu))
    lo = max(mp.mpf(0), mode - 12 * sd)
    return [lo + (mode + 14 * sd - lo) * i / S_PANELS for i in range(S_PANELS + 1)]


def mix(P_inf, nu):
    """int f_nu(s) P_inf(s) ds; nu None means infinite (P_inf(1))."""
    if nu is None:
        return P_inf(mp.mpf(1))
    return panels(lambda s: chi_scale_density(s, nu) * P_inf(s), s_edges(nu))


def x_edges(w):
    """Panels of width at most 2 over [-w - 10, 10], outside of which phi(x) Phi-differences are
    below 1e-22."""
    lo = -w - 10
    count = int(mp.ceil((20 + w) / X_WIDTH))
    return [lo + i * (20 + w) / count for i in range(count + 1)]


def range_cdfs(w, ds):
    """P(range of d independent standard normals <= w) for each d in ds."""
    if w <= 0:
        return {d: mp.mpf(0) for d in ds}
    out = {}
    if 2 in ds:
        out[2] = mp.erf(w / 2)
    rest = [d for d in ds if d != 2]
    if rest:
        values = {d: mp.mpf(0) for d in rest}
        for a, b in zip(x_edges(w)[:-1], x_edges(w)[1:]):
            half = (mp.mpf(b) - a) / 2
            mid = (mp.mpf(b) + a) / 2
            for x, wt in nodes():
                y = mid + half * x
                G = Phi(y + w) - Phi(y)
                base = half * wt * phi(y)
                for d in rest:
                    values[d] += base * G ** (d - 1)
        for d in rest:
            out[d] = d * values[d]
    return out


def range_cdf_integral_2(w):
    return 2 * panels(lambda x: phi(x) * (Phi(x + w) - Phi(x)), x_edges(w))


def group_range_ps(q, shapes, nu):
    """P for each shape at one q: the range probabilities W_d(q s) are shared by the shapes at every
    node s of the chi-scale rule."""
    kinds = sorted(set(d for shape in shapes for d in shape))
    def products(s):
        W = range_cdfs(q * s, kinds)
        out = []
        for shape in shapes:
            value = mp.mpf(1)
            for d in shape:
                value *= W[d]
            out.append(value)
        return out
    if nu is None:
        return products(mp.mpf(1))
    totals = [mp.mpf(0)] * len(shapes)
    edges = s_edges(nu)
    for a, b in zip(edges[:-1], edges[1:]):
        half = (mp.mpf(b) - a) / 2
        mid = (mp.mpf(b) + a) / 2
        for x, w in nodes():
            t = mid + half * x
            weight = half * w * chi_scale_density(t, nu)
            for i, value in enumerate(products(t)):
                totals[i] += weight * value
    return totals


def group_range_p(q, shape, nu):
    return group_range_ps(q, [shape], nu)[0]


def one_factor_p(c, loadings, nu, two_sided):
    roots = [mp.sqrt(1 - l * l) for l in loadings]
    def P_inf(s):
        def g(z):
            out = phi(z)
            for l, r in zip(loadings, roots):
                upper = Phi((c * s - l * z) / r)
                out *= (upper - Phi((-c * s - l * z) / r)) if two_sided else upper
            return out
        return panels(g, [mp.mpf(i) * Z_WIDTH for i in range(-Z_PANELS, Z_PANELS + 1)])
    return mix(P_inf, nu)


SHAPES_5 = [[2], [2, 2], [3], [3, 2], [4], [5]]


def shape_name(shape):
    return '+'.join(str(d) for d in shape)


def self_checks():
    mp.mp.dps = 20
    for w in [mp.mpf('0.3'), mp.mpf('1.7'), mp.mpf(4)]:
        assert abs(range_cdf_integral_2(w) - mp.erf(w / 2)) < mp.mpf('1e-15'), 'W_2'
    p = group_range_p(mp.mpf('4.232'), [5], 20)
    assert abs(p - mp.mpf('0.95')) < mp.mpf('2e-4'), ('range 5, nu 20', p)
    for two_sided in (True, False):
        c = mp.mpf('1.9')
        p = one_factor_p(c, [mp.mpf('0.6')], 12, two_sided)
        want = 1 - t_two_sided_p(c, 12) if two_sided else t_cdf(c, 12)
        assert abs(p - want) < mp.mpf('1e-14'), ('one-factor vs t', two_sided, p, want)


def write(name, header, rows, provenance):
    path = os.path.join(OUT, name)
    with open(path, 'w') as f:
        for line in provenance:
            f.write('# ' + line + '\n')
        f.write(','.join(header) + '\n')
        for r in rows:
            f.write(','.join(r) + '\n')
    print('wrote', path, len(rows), 'rows')


def e(x, digits=17):
    return mp.nstr(x, digits)


def raw_p_table():
    mp.mp.dps = 30
    names, values = read_groups(os.path.join(ROOT, 'data', 'chick_weights.csv'), 'weight', 'feed')
    means, sizes, mse, nu = one_way(values)
    rows = []
    k = len(means)
    for i in range(k):
        for j in range(i + 1, k):
            t = (means[i] - means[j]) / mp.sqrt(mse * (mp.mpf(1) / sizes[i] + mp.mpf(1) / sizes[j]))
            rows.append([str(i), str(j), e(t, 20), e(t_two_sided_p(t, nu), 20)])
    write('step_down_raw_p.csv', ['i', 'j', 't', 'p'], rows,
          ['Raw two-sided t p-values of every pair of the chick weights (data/chick_weights.csv, feeds',
           'in order of first appearance: ' + ' '.join(names) + '), one-way layout, nu = %d.' % nu,
           'Generated by data/reference/gen/gen_step_down.py with mpmath %s at dps = 30;' % mp.__version__,
           'p = I_{nu/(nu+t^2)}(nu/2, 1/2). Exact to the digits written.'])


def group_range_table():
    path = os.path.join(ROOT, 'data', 'published_letters', 'cotton_tensile_strength.csv')
    names, values = read_groups(path, 'strength', 'cotton')
    mp.mp.dps = 30
    means, sizes, mse, nu = one_way(values)
    assert sizes == [5] * 5 and nu == 20
    k = len(means)
    rows = []
    worst = mp.mpf(0)
    started = time.time()
    for df in (20, None):
        for i in range(k):
            for j in range(i + 1, k):
                mp.mp.dps = 30
                q = abs(means[i] - means[j]) / mp.sqrt(mse / 5)
                mp.mp.dps = 20
                Ps = group_range_ps(q, SHAPES_5, df)
                if i == 0 and j == 1:
                    mp.mp.dps = 25
                    again = group_range_ps(q, SHAPES_5, df)
                    worst = max([worst] + [abs(a - b) for a, b in zip(again, Ps)])
                    mp.mp.dps = 20
                for shape, P in zip(SHAPES_5, Ps):
                    rows.append([str(i), str(j), 'inf' if df is None else str(df), shape_name(shape), e(q, 20), e(P, 17)])
                print('group range', df, i, j, '%.0f s' % (time.time() - started), flush=True)
    write('step_down_group_range.csv', ['i', 'j', 'nu', 'shape', 'q', 'P'], rows,
          ['Maximum of independent studentized group ranges, P(max_g range_g / s <= q), for the cotton',
           'tensile strength data (data/published_letters/cotton_tensile_strength.csv, cotton % in order',
           'of first appearance: ' + ' '.join(names) + '; five pieces each, MSE on 20 df).',
           'q = |mean_i - mean_j| / sqrt(MSE/5) = sqrt(2)|t| of pair (i, j); shape: the sizes of the groups',
           'of two or more means. nu = 20 and infinity (inf).',
           'Generated by data/reference/gen/gen_step_down.py with mpmath %s, Gauss-Legendre panels at' % mp.__version__,
           'dps = 20; repeated at dps = 25 for pair (0, 1): largest difference %s.' % mp.nstr(worst, 3),
           'Tolerance used by the tests: 1e-8 absolute in P.'])


def one_factor_table():
    mp.mp.dps = 30
    names, values = read_groups(os.path.join(ROOT, 'data', 'chick_weights.csv'), 'weight', 'feed')
    means, sizes, mse, nu = one_way(values)
    control = 4
    k = len(means)
    rows = []
    worst = mp.mpf(0)
    started = time.time()
    for two_sided in (True, False):
        mp.mp.dps = 30
        others = [i for i in range(k) if i != control]
        stats = {}
        for i in others:
            se = mp.sqrt(mse * (mp.mpf(1) / sizes[i] + mp.mpf(1) / sizes[control]))
            stats[i] = (means[i] - means[control]) / se
        key = (lambda i: abs(stats[i])) if two_sided else (lambda i: stats[i])
        steps = sorted(others, key=key, reverse=True)
        for l, tested in enumerate(steps):
            members = steps[l:]
            loadings = [mp.sqrt(mp.mpf(sizes[i]) / (sizes[i] + sizes[control])) for i in members]
            c = abs(stats[tested]) if two_sided else stats[tested]
            mp.mp.dps = 20
            P = one_factor_p(c, loadings, nu, two_sided)
            if l == 0:
                mp.mp.dps = 25
                worst = max(worst, abs(one_factor_p(c, loadings, nu, two_sided) - P))
                mp.mp.dps = 20
            rows.append(['B' if two_sided else 'U', str(l), str(tested), ' '.join(str(i) for i in members),
                         e(c, 20), e(P, 17)])
            print('one factor', two_sided, l, '%.0f s' % (time.time() - started), flush=True)
    write('step_down_one_factor.csv', ['sidedness', 'position', 'mean', 'members', 't', 'P'], rows,
          ['One-factor maximum of the plain step-down positions of the chick weights',
           '(data/chick_weights.csv, feeds ' + ' '.join(names) + ', nu = %d), each feed against' % nu,
           'meatmeal (control 4); B: two-sided, P(max |T_i| <= t); U: upper one-sided, P(max T_i <= t),',
           't = (mean - mean_control) / se. position l tests the mean of column "mean" over the means',
           'in "members" (steps l..4 after ordering by raw p-value). Loadings sqrt(n_i/(n_i + n_control)).',
           'Generated by data/reference/gen/gen_step_down.py with mpmath %s, Gauss-Legendre panels at' % mp.__version__,
           'dps = 20; repeated at dps = 25 for position 0: largest difference %s.' % mp.nstr(worst, 3),
           'Tolerance used by the tests: 1e-9 absolute in P.'])


def main():
    which = sys.argv[1:] or ['raw', 'range', 'factor']
    self_checks()
    if 'raw' in which:
        raw_p_table()
    if 'range' in which:
        group_range_table()
    if 'factor' in which:
        one_factor_table()


if __name__ == '__main__':
    main()
