"""Reference values of the gamma-family functions (dist_gamma.csv).

Provenance: mpmath loggamma, log1p, expm1, beta, gammainc (regularized) at 50 digits on exact
double inputs. Quantiles: the double p = P(x0) of a chosen x0, then Newton steps in mpmath
to the exact quantile of that double p (so the reference is the quantile of the input as read).
Functions: log1p, expm1, logGamma, logBeta (x = a, y = b), gammaP / gammaQ (x, y = shape a),
chiSquareUpperTail (x, y = df), chiSquareQuantile (x = p, y = df).
Run: python3 data/reference/gen/gen_dist_gamma.py (from the source root).
Tolerances asserted in tests/dist/accuracy_test.cpp (relative): log1p, expm1 4.4e-16 plus
2.2e-16/|result| (the plain forms beyond the switch points 0.03125 and 0.01);
logGamma 6.7e-16 with 4.4e-16 absolute (zeros at 1 and 2); logBeta 2e-15 with 1e-15 absolute;
incomplete gamma 1e-14 + 8.9e-16 (|log leading factor| + D/result) with
D = x^a e^-x/Gamma(a+1) the step back for a < 1 (see the test); chi-square tail same;
chiSquareQuantile 1e-12.
"""
import os
import random
from gen_dist_common import d, mp, write

random.seed(11)
rows = []
for x in [0.03125, -0.03125, 0.0312500001, 1e-10, -1e-10, 0.01, -0.5, 3.0, 1e-300, -0.9999]:
    rows.append(("log1p", [x], mp.log1p(d(x))))
for x in [random.uniform(-0.04, 0.04) for _ in range(40)]:
    rows.append(("log1p", [x], mp.log1p(d(x))))
for x in [0.01, -0.01, 0.010000000000000002, 1e-10, 0.5, -3.0, 20.0] + [random.uniform(-0.02, 0.02) for _ in range(40)]:
    rows.append(("expm1", [x], mp.expm1(d(x))))
lg = [0.5, 1.0, 2.0, 1.5, 2.5, 3.5, 1e-300, 1e-10, 0.1, 0.9999999, 1.0000001, 1.9999999, 2.0000001, 14.999999999999998,
      15.0, 100.0, 1e5, 1e10, 1e100, 1e300, 1.25, 1.75]
lg += [random.uniform(0.01, 20) for _ in range(80)] + [10 ** random.uniform(-300, 300) for _ in range(20)]
for x in lg:
    rows.append(("logGamma", [x], mp.loggamma(d(x))))
for a, b in [(0.5, 0.5), (1.0, 1.0), (2.0, 3.0), (0.5, 20.0), (14.0, 14.9), (15.0, 15.0), (1e-5, 1e5), (3.0, 1e10),
             (1e10, 1e10), (0.5, 1e9), (100.0, 200.5)] + [(10 ** random.uniform(-2, 4), 10 ** random.uniform(-2, 8))
                                                         for _ in range(40)]:
    rows.append(("logBeta", [a, b], mp.log(mp.beta(d(a), d(b)))))


def lentz_upper(x, a):
    """Q(a, x) by the Legendre continued fraction (modified Lentz), for x > a."""
    tiny = mp.mpf(10) ** -300
    b = x + 1 - a
    c = 1 / tiny
    dd = 1 / b
    h = dd
    i = 1
    while True:
        an = -i * (i - a)
        b += 2
        dd = an * dd + b
        dd = tiny if dd == 0 else dd
        c = b + an / c
        c = tiny if c == 0 else c
        dd = 1 / dd
        delta = dd * c
        h *= delta
        if abs(delta - 1) < mp.mpf(10) ** -45:
            break
        i += 1
    return mp.exp(a * mp.log(x) - x - mp.loggamma(a)) * h


def gam(x, a):
    x = x if isinstance(x, mp.mpf) else d(x)
    a = a if isinstance(a, mp.mpf) else d(a)
    if a < 1e4:
        return mp.gammainc(a, 0, x, regularized=True), mp.gammainc(a, x, mp.inf, regularized=True)
    if x <= a:
        P = mp.exp(a * mp.log(x) - x - mp.loggamma(a + 1)) * mp.hyp1f1(1, a + 1, x, maxterms=10**8)
        return P, 1 - P
    Q = lentz_upper(x, a)
    return 1 - Q, Q


cases = [(0.5, 0.5), (1.0, 0.5), (3.0, 0.5), (1e-10, 0.5), (30.0, 0.5), (1.0, 1.0), (0.1, 0.01), (5.0, 0.01),
         (2.0, 3.0), (4.0, 3.0), (9.9, 10.0), (10.1, 10.0), (12.0, 10.0), (8.0, 10.0), (100.0, 100.0), (95.0, 100.0),
         (130.0, 100.0), (1e4, 1e4), (1e4 + 100, 1e4), (1e4 - 100, 1e4), (2e4, 2e4), (5e5, 4e5), (5e5, 6e5),
         (1e9, 1e9), (1e9 + 3e4, 1e9), (1e9 - 3e4, 1e9), (1e10, 1e10), (1e10 + 1e5, 1e10), (1e10 - 2e5, 1e10),
         (0.9e10, 1e10), (1.05e10, 1e10), (0.5e9, 1e9), (1e-300, 2.0), (700.0, 3.0), (0.25, 5e-5), (50.0, 0.25)]
cases += [(10 ** random.uniform(-3, 3), 10 ** random.uniform(-2, 3)) for _ in range(60)]
for x, a in cases:
    P, Q = gam(x, a)
    rows.append(("gammaP", [x, a], P))
    rows.append(("gammaQ", [x, a], Q))
for x, df in [(3.841458820694124, 1), (0.0, 3), (1.0, 1), (100.0, 5), (1e-8, 2), (20.0, 20), (1500.0, 1000),
              (700.0, 1000), (2000.0, 2000), (1.1e6, 1000000), (50.0, 1), (2.2e9, 2000000000)]:
    rows.append(("chiSquareUpperTail", [x, df], gam(x / 2, df / 2)[1] if x > 0 else mp.mpf(1)))


def chi_quantile(x0, df):
    k = d(df) / 2
    p = float(gam(d(x0) / 2, k)[0])
    pm = d(p)
    x = d(x0)
    for _ in range(30):
        F = gam(x / 2, k)[0]
        f = mp.exp((k - 1) * mp.log(x / 2) - x / 2 - mp.loggamma(k)) / 2
        step = (F - pm) / f
        x -= step
        if abs(step) < abs(x) * mp.mpf(10) ** -40:
            break
    return p, x


for x0, df in [(3.84, 1), (0.001, 1), (1e-6, 3), (10.0, 5), (25.0, 10), (0.5, 0.5), (0.01, 0.5), (1.2e6, 1e6),
               (1000.0, 1000.5), (60.0, 30), (2e10 * 1.0001, 2e10), (0.1, 2), (15.0, 2)]:
    p, x = chi_quantile(x0, df)
    if 0 < p < 0.9999999999999:
        rows.append(("chiSquareQuantile", [p, df], x))

here = os.path.dirname(os.path.abspath(__file__))
write(os.path.join(here, "..", "dist_gamma.csv"), __doc__, rows)
