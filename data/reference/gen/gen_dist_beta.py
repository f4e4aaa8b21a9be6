"""Reference values of the incomplete beta function and its inverse (dist_beta.csv).

Provenance: mpmath betainc (regularized) at 50 digits on exact double inputs; for shapes above
1e4 the integral is evaluated by mpmath's hypergeometric form with a raised term limit.
Quantiles: the double p = I_x0(a, b) of a chosen x0, refined by Newton steps in mpmath to the
exact quantile of that double p.
Functions: incompleteBeta (x, y = a, z = b), betaQuantile (x = p, y = a, z = b).
Run: python3 data/reference/gen/gen_dist_beta.py (from the source root).
Far tails reach 1e-300; shapes run from 0.25 to 2e9; x is placed at the switch between the
direct and the complement side of the continued fraction (and one double either side).
Tolerances asserted in tests/dist/accuracy_test.cpp: incompleteBeta 1e-14 relative plus the
error of the log density (|l| eps, l = log of x^a (1-x)^b / B(a, b)) and, on the complement
side, 1e-15 absolute; betaQuantile 1e-12 relative plus 1e-15 absolute.
"""
import os
import random
from gen_dist_common import d, ibeta, mp, write

random.seed(5)


def density(x, a, b):
    return mp.exp((d(a) - 1) * mp.log(x) + (d(b) - 1) * mp.log(1 - x) - mp.log(mp.beta(d(a), d(b))))


rows = []
cases = [(0.5, 2.0, 2.0), (0.5, 0.5, 0.5), (1e-10, 0.5, 0.5), (0.999, 0.5, 5.0), (0.1, 1.0, 1.0), (0.3, 5.0, 0.1),
         (0.01, 0.01, 0.01), (0.9, 100.0, 10.0), (0.5, 1000.0, 1000.0), (0.49, 1000.0, 1000.0), (0.3, 2.5, 1e4),
         (1e-5, 2.0, 1e4), (0.5, 1e5, 1e5), (0.501, 1e5, 1e5), (0.5005, 1e6, 1e6), (0.9, 0.5, 1e9), (1e-9, 0.5, 1e9),
         (0.999999, 5e8, 0.5), (0.2, 3.0, 7.0), (0.8, 3.0, 7.0), (1e-300, 2.0, 3.0),
         (0.6, 20.0, 15.0), (0.25, 0.5, 30.0)]
cases += [(random.uniform(0, 1), 10 ** random.uniform(-1, 3), 10 ** random.uniform(-1, 3)) for _ in range(60)]
# Far tails down to 1e-300 and shapes from 0.25 (half of 0.5 degrees of freedom) to 5e9.
cases += [(1e-300, 1.0, 1.0), (1e-150, 2.0, 3.0), (1e-120, 2.5, 4.0), (1e-300, 0.25, 0.25), (1e-12, 25.0, 0.25),
          (0.9999999999, 0.25, 40.0), (0.999, 0.25, 1.0), (0.5, 0.25, 0.25), (1e-200, 0.75, 2e9),
          (2.5e-10, 0.5, 2e9), (0.99999999, 1e9, 0.25), (0.5, 2e9, 2e9), (0.49999, 2e9, 2e9)]


def boundary(a, b):
    # the smallest x at which the fraction is evaluated on the complement side
    import math
    return min((a + 2 * math.sqrt(a * b / (a + b + 1))) / (a + b), (3 + a) / (6 + a + b))


def nextafter(x, direction):
    import math
    return math.nextafter(x, direction)


for a, b in [(2.0, 3.0), (0.5, 0.5), (30.0, 0.5), (0.25, 12.0), (400.0, 600.0), (1e4, 3.0)]:
    xb = boundary(a, b)
    cases += [(nextafter(xb, 0.0), a, b), (xb, a, b), (nextafter(xb, 1.0), a, b)]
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
                 (0.999, 0.5, 10.0), (0.02, 1.0, 50.0), (0.7, 500.0, 300.0), (0.4, 0.1, 0.2), (1e-10, 0.5, 5.0),
                 (1e-300, 1.0, 1.0), (1e-150, 2.0, 3.0), (1e-120, 2.5, 4.0), (1e-250, 0.25, 0.25),
                 (0.999999, 0.25, 3.0), (0.5, 1e4, 1e4), (0.3, 0.25, 1.0)] + \
        [(random.uniform(0.01, 0.99), 10 ** random.uniform(-0.5, 2), 10 ** random.uniform(-0.5, 2)) for _ in range(30)]:
    p, x = quantile(x0, a, b)
    if 0 < p < 1:
        rows.append(("betaQuantile", [p, a, b], x))

here = os.path.dirname(os.path.abspath(__file__))
write(os.path.join(here, "..", "dist_beta.csv"), __doc__, rows)
