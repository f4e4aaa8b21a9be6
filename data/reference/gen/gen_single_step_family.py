#!/usr/bin/env python3
"""Reference critical values and adjusted p-values of single-step families whose reported
comparisons are not simply "every comparison of every mean of positive variance".

Writes data/reference/single_step_family.json. Each case is a `zuvarta compare` request and the
values the program must print for it: the critical value at alpha = 0.05 and, for every reported
comparison (by index), the adjusted p-value; comparisons outside the family are listed with null.
The family is the set of comparisons reported; the expected values come from the defining
distributions of that family, computed here with mpmath independently of the C++ code:

  bonferroni  c = t^-1(1 - alpha/(2m); nu),         p = min(1, 2 m (1 - T(|t|; nu)))
  sidak       c = t^-1((1 + (1 - alpha)^(1/m))/2),  p = 1 - (2 T(|t|) - 1)^m
  scheffe     c = sqrt(r F^-1(1 - alpha; r, nu)),   p = 1 - F(t^2/r; r, nu)
  smm         studentized maximum modulus of m independent variates
  range       studentized range of g means at sqrt(2) |t|
  dunnett     one-factor maximum with loadings lambda_j^2 = v_c/(v_c + v_j)
  anom        maximum standardized deviation of k means (equal weights)
  bound       a family no exact form fits: the studentized maximum modulus of its m comparisons
              (a conservative bound by Sidak's inequality given the common denominator)

The maximum-statistic probabilities reuse gen_maxdist_reference.py (imported, not copied): its
finite-nu chi mixture (good to about 1e-13) over the defining integrals, and its secant quantile
(steps below 1e-15 relative). Student t and F by the regularized incomplete beta of mpmath.

Tolerances asserted by tests/cli/single_step_family_test.cpp: closed forms (t, F) 1e-9 relative
in c and 1e-10 absolute in p (the program's double arithmetic plus its printed shortest
round-trip digits); maximum-statistic families: c within 1e-4 relative (the program's search stops
at |P(c) - p| < 1e-5 p, and P'(c) is above 0.1 here), p within 1e-7 absolute (5e-7 for k = 3
analysis of means, the accuracy the program states for that distribution).

Run once (about ten minutes on two cores): python3 data/reference/gen/gen_single_step_family.py
"""
import json
import os
import sys
from multiprocessing import Pool

import mpmath as mp

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_maxdist_reference as ref  # noqa: E402

mp.mp.dps = 20
ALPHA = mp.mpf('0.05')


def t_cdf(t, nu):
    t = mp.mpf(t)
    nu = mp.mpf(nu)
    x = nu / (nu + t * t)
    tail = mp.betainc(nu / 2, mp.mpf(1) / 2, 0, x, regularized=True) / 2
    return 1 - tail if t > 0 else tail


def t_upper(t, nu):
    """P(T > t) for t >= 0, without cancellation."""
    t = mp.mpf(t)
    nu = mp.mpf(nu)
    return mp.betainc(nu / 2, mp.mpf(1) / 2, 0, nu / (nu + t * t), regularized=True) / 2


def t_inv(p, nu):
    return mp.findroot(lambda t: t_cdf(t, nu) - p, ref.t_quantile(p, nu))


def f_cdf(x, a, b):
    x = mp.mpf(x)
    return mp.betainc(mp.mpf(a) / 2, mp.mpf(b) / 2, 0, a * x / (a * x + b), regularized=True)


def f_inv(p, a, b):
    return mp.findroot(lambda x: f_cdf(x, a, b) - p, mp.mpf(3))


def closed_form(method, m, r, nu, ts):
    if method == 'bonferroni':
        c = t_inv(1 - ALPHA / (2 * m), nu)
        ps = [min(mp.mpf(1), 2 * m * t_upper(abs(t), nu)) for t in ts]
    elif method == 'sidak':
        c = t_inv((1 + (1 - ALPHA) ** (mp.mpf(1) / m)) / 2, nu)
        ps = [1 - (1 - 2 * t_upper(abs(t), nu)) ** m for t in ts]
    elif method == 'scheffe':
        c = mp.sqrt(r * f_inv(1 - ALPHA, r, nu))
        ps = [1 - f_cdf(mp.mpf(t) ** 2 / r, r, nu) for t in ts]
    else:
        raise ValueError(method)
    return c, ps


def family_values(fam, nu, sides, a, m, ts, scale=1):
    """Critical value and p-values of a maximum family; the statistic enters as scale |t|."""
    guess = ref.sidak_guess(1 - ALPHA, nu, sum(m) if m else (a[0] if fam != 'dunnett' else len(a)),
                            sides != 1, 0.95)
    c = ref.quant(fam, nu, sides, a, m, 1 - ALPHA, guess) / scale
    ps = [1 - ref.prob(fam, nu, sides, a, m, scale * abs(mp.mpf(t))) for t in ts]
    return c, ps


def case(name, request, kind, ts, members, tolerance_kind, **fam):
    """One case: ts are the t values of the reported comparisons, members their indices."""
    nu = request['df']
    if kind == 'closed':
        c, ps = closed_form(fam['method'], fam['m'], fam.get('r', 0), nu, ts)
    else:
        c, ps = family_values(fam['fam'], nu, fam.get('sides', 0), fam['a'], fam.get('m', []), ts,
                              fam.get('scale', 1))
    count = fam['count']
    pvalues = [None] * count
    for i, p in zip(members, ps):
        pvalues[i] = mp.nstr(p, 17)
    print(name, mp.nstr(c, 12), [mp.nstr(p, 8) for p in ps], file=sys.stderr)
    return {'name': name, 'request': request, 'tolerance': tolerance_kind,
            'criticalValue': mp.nstr(c, 17), 'pAdjusted': pvalues}


def run_case(i):
    mp.mp.dps = 20
    return build_cases()[i]()


def build_cases():
    s2 = mp.sqrt(2)
    cases = []
    # A mean of zero variance among three: all three pairs are reported (standard errors 1,
    # sqrt 2, 1), so the family has m = 3 comparisons of g = 3 means.
    zero = {'k': 3, 'estimates': [10, 12, 7], 'covariance': [1, 0, 0, 0, 0, 1], 'df': 20}
    t_zero = [-2, 3 / s2, 5]
    for method, r in (('bonferroni', 0), ('sidak', 0), ('scheffe', 2)):
        cases.append(lambda method=method, r=r: case('pairs-zero-variance-' + method, dict(zero, method=method),
                                                     'closed', t_zero, [0, 1, 2], 'closed', method=method, m=3,
                                                     r=r, count=3))
    cases.append(lambda: case('pairs-zero-variance-smm', dict(zero, method='smm'), 'family', t_zero, [0, 1, 2],
                      'family', fam='smm', a=[1], m=[3], count=3))
    cases.append(lambda: case('pairs-zero-variance-exact', dict(zero, method='exact'), 'family', t_zero, [0, 1, 2],
                      'family', fam='range', a=[3], m=[], scale=s2, count=3))
    # Versus control, exact, with a mask: comparisons 1 and 2 (means 2 and 3 against mean 0),
    # uncorrelated means of variances 1 (control), 1 and 10.
    masked = {'k': 4, 'estimates': [0, 0, 3, 5], 'covariance': [1, 0, 0.1, 0, 0, 1, 0, 0, 0, 10], 'df': 20,
              'method': 'exact', 'comparisonType': 'control', 'comparisonMask': [1, 0, 0]}
    lam = [mp.sqrt(mp.mpf(1) / 2), mp.sqrt(mp.mpf(1) / 11)]
    cases.append(lambda: case('control-mask-exact', masked, 'family', [3 / s2, 5 / mp.sqrt(11)], [1, 2], 'family',
                      fam='dunnett', sides=2, a=lam, m=[1, 1], count=3))
    # Versus control with a control of zero variance: the comparisons are independent.
    known_control = {'k': 3, 'estimates': [0, 1, 3], 'covariance': [0, 0, 1, 0, 0, 1], 'df': 20,
                     'method': 'exact', 'comparisonType': 'control'}
    cases.append(lambda: case('control-zero-variance-control', known_control, 'family', [1, 3], [0, 1], 'family',
                      fam='smm', a=[1], m=[2], count=2))
    # A compared mean of zero variance: loading 1, where the one-factor integral does not exist;
    # the program caps it at sqrt(1 - 1e-6) (conservative). Expected: that capped family.
    known_mean = {'k': 3, 'estimates': [0, 1, 3], 'covariance': [1, 0, 1, 0, 0, 0], 'df': 20,
                  'method': 'exact', 'comparisonType': 'control'}
    cases.append(lambda: case('control-zero-variance-mean', known_mean, 'family', [1 / s2, 3], [0, 1], 'family',
                              fam='dunnett', sides=2, a=[mp.sqrt(1 - mp.mpf('1e-6')), mp.sqrt(mp.mpf(1) / 2)],
                              m=[1, 1], count=2))
    # The same loadings (1/2 each) at any scale of the data.
    for scale_name, unit in (('1', 1), ('1e-12', mp.mpf('1e-12')), ('1e300', mp.mpf('1e300'))):
        root = mp.sqrt(unit)
        request = {'k': 3, 'estimates': [0, float(root), float(3 * root)],
                   'covariance': [float(unit), 0, float(unit), 0, 0, float(unit)], 'df': 10,
                   'method': 'exact', 'comparisonType': 'control'}
        cases.append(lambda scale_name=scale_name, request=request: case(
            'control-scale-' + scale_name, request, 'family', [1 / s2, 3 / s2], [0, 1], 'family',
                          fam='dunnett', sides=2, a=[mp.sqrt(mp.mpf(1) / 2)] * 2, m=[1, 1], count=2))
    # Analysis of means with a mask: the maximum over all k = 3 deviations bounds the selected one.
    anom_mask = {'k': 3, 'estimates': [0, 1, 3], 'covariance': [1, 0, 1, 0, 0, 1], 'df': 20,
                 'method': 'exact', 'comparisonType': 'anom', 'comparisonMask': [1, 0, 1]}
    cases.append(lambda: case('anom-mask-exact', anom_mask, 'family', [-mp.mpf(1) / 3 / mp.sqrt(mp.mpf(2) / 3)], [1],
                      'anom3', fam='anom', a=[3], m=[], count=3))
    # Analysis of means whose weights are not the inverse variances: the bound over m = 4.
    weights = {'k': 4, 'estimates': [0, 1, 3, 1], 'covariance': [1, 0, 1, 0, 0, 1, 0, 0, 0, 1], 'df': 20,
               'method': 'exact', 'comparisonType': 'anom', 'meanWeights': [1, 1, 1, 5]}
    # D_i = y_i - sum a_j y_j with a = (1, 1, 1, 5)/8: Var D_i = (1 - a_i)^2 + sum_{j != i} a_j^2.
    a = [mp.mpf(x) / 8 for x in (1, 1, 1, 5)]
    est = [0, 1, 3, 1]
    avg = sum(ai * yi for ai, yi in zip(a, est))
    ts = []
    for i in range(4):
        var = (1 - a[i]) ** 2 + sum(a[j] ** 2 for j in range(4) if j != i)
        ts.append((est[i] - avg) / mp.sqrt(var))
    cases.append(lambda: case('anom-mean-weights', weights, 'family', ts, [0, 1, 2, 3], 'family',
                      fam='smm', a=[1], m=[4], count=4))
    return cases


def main():
    with Pool(int(os.environ.get('JOBS', '2'))) as pool:
        cases = pool.map(run_case, range(len(build_cases())), chunksize=1)
    out = {
        'provenance': {
            'generator': 'data/reference/gen/gen_single_step_family.py (imports gen_maxdist_reference.py); '
                         'run once, CI never runs it',
            'mpmath': mp.__version__,
            'dps': mp.mp.dps,
            'alpha': '0.05',
            'definitions': 'criticalValue: the c of the family at 1 - alpha; pAdjusted[i]: 1 - P(max <= |t_i|) '
                           'for a reported comparison i, null for one outside the family',
            'tolerances': {'closed': 'c 1e-9 relative, p 1e-10 absolute',
                           'family': 'c 1e-4 relative, p 1e-7 absolute',
                           'anom3': 'c 1e-4 relative, p 5e-7 absolute'},
        },
        'cases': cases,
    }
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'single_step_family.json')
    with open(path, 'w') as f:
        json.dump(out, f, indent=1)
        f.write('\n')


if __name__ == '__main__':
    main()
