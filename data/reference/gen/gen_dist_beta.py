"""Reference values of the incomplete beta function and its inverse (dist_beta.csv).

Provenance: mpmath betainc (regularized) at 50 digits on exact double inputs; for shapes above
1e4 the integral is evaluated by mpmath's hypergeometric form with a raised term limit.
Quantiles: the double p = I_x0(a, b) of a chosen x0, refined by Newton steps in mpmath to the
exact quantile of that double p.
Functions: incompleteBeta (x, y = a, z = b), betaQuantile (x = p, y = a, z = b).
Run: python3 data/reference/gen/gen_dist_beta.py (from the source root).
Tolerances asserted in tests/dist/accuracy_test.cpp: incompleteBeta 1e-14 relative plus the
error of the log density (|l| eps, l = log of x^a (1-x)^b / B(a, b)) and, on the complement
side, 1e-15 absolute; betaQuantile 1e-12 relative plus 1e-15 absolute.
"""
import os
import random
from gen_dist_common import d, mp, write

random.seed(5)


def ibeta_series(x, a, b):
    # I_x(a, b) = x^a (1-x)^b / (a B(a, b)) 2F1(a + b, 1; a + 1; x)
    lead = mp.exp(a * mp.log(x) + b * mp.log(1 - x) - mp.log(a) - mp.log(mp.beta(a, b)))
    return lead * mp.hyp2f1(a + b, 1, a + 1, x, maxterms=10**7)


def ibeta(x, a, b):
    x = x if isinstance(x, mp.mpf) else d(x)
    a, b = d(a), d(b)
    if a + b < 1e4:
        return mp.betainc(a, b, 0, x, regularized=True)
    if x <= a / (a + b):
        return ibeta_series(x, a, b)
    return 1 - ibeta_series(1 - x, b, a)


def density(x, a, b):
    return mp.exp((d(a) - 1) * mp.log(x) + (d(b) - 1) * mp.log(1 - x) - mp.log(mp.beta(d(a), d(b))))


rows = []
cases = [(0.5, 2.0, 2.0), (0.5, 0.5, 0.5), (1e-10, 0.5, 0.5), (0.999, 0.5, 5.0), (0.1, 1.0, 1.0), (0.3, 5.0, 0.1),
         (0.01, 0.01, 0.01), (0.9, 100.0, 10.0), (0.5, 1000.0, 1000.0), (0.49, 1000.0, 1000.0), (0.3, 2.5, 1e4),
         (1e-5, 2.0, 1e4), (0.5, 1e5, 1e5), (0.501, 1e5, 1e5), (0.5005, 1e6, 1e6), (0.9, 0.5, 1e9), (1e-9, 0.5, 1e9),
         (0.95, 5e8, 0.5), (0.999999, 5e8, 0.5), (0.2, 3.0, 7.0), (0.8, 3.0, 7.0), (1e-300, 2.0, 3.0),
         (0.6, 20.0, 15.0), (0.25, 0.5, 30.0)]
cases += [(random.uniform(0, 1), 10 ** random.uniform(-1, 3), 10 ** random.uniform(-1, 3)) for _ in range(60)]
for x, a, b in cases:
    v = ibeta(x, a, b)
    if v > mp.mpf(10) ** -300:
        rows.append(("incompleteBeta", [x, a, b], v))


def quantile(x0, a, b):
    p = float(ibeta(x0, a, b))
    pm = d(p)
    x = d(x0)
    for _ in range(40):
        step = (ibeta(x, a, b) - pm) / density(x, a, b)
        x -= step
        if x <= 0:
            x = d(x0) / 2
        if abs(step) < abs(x) * mp.mpf(10) ** -40:
            break
    return p, x


for x0, a, b in [(0.5, 2.0, 2.0), (0.1, 0.5, 0.5), (0.9, 3.0, 0.7), (1e-6, 1.5, 10.0), (0.3, 10.0, 10.0),
                 (0.999, 0.5, 10.0), (0.02, 1.0, 50.0), (0.7, 500.0, 300.0), (0.4, 0.1, 0.2), (1e-10, 0.5, 5.0)] + \
        [(random.uniform(0.01, 0.99), 10 ** random.uniform(-0.5, 2), 10 ** random.uniform(-0.5, 2)) for _ in range(30)]:
    p, x = quantile(x0, a, b)
    if 0 < p < 1:
        rows.append(("betaQuantile", [p, a, b], x))

here = os.path.dirname(os.path.abspath(__file__))
write(os.path.join(here, "..", "dist_beta.csv"), __doc__, rows)
