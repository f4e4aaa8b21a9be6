"""Reference values of the normal distribution functions (dist_normal.csv).

Provenance: mpmath erf, erfc, ncdf, npdf at 50 digits on exact double inputs; quantiles by
mpmath findroot on ncdf at 50 digits for the exact double p.
Functions: erf, erfc, normalCdf, normalCdfDifference (x = a, y = b; w = a - b is exact for
these rows), millsRatio, logLower / logUpper / logDensity (normalLogTails), normalQuantile.
Run: python3 data/reference/gen/gen_dist_normal.py (from the source root).
Tolerances asserted in tests/dist/accuracy_test.cpp (relative): erf 4e-16; erfc and normalCdf
4e-16 * (1 + x^2) (the unsplit exp(-x^2)); normalCdfDifference 5e-15 (difference of two tails);
millsRatio 4e-16 * (1 + x^2); log tails 2.2e-16 (1 + x^2) (the larger tail inherits the smaller one's error), log density 4.4e-16; normalQuantile 8.9e-16 relative plus 3e-16 absolute (the
rational forms are absolute near p = 1/2). Results below DBL_MIN are compared absolutely
(underflow to 0 is the designed behaviour; other values are compared against DBL_MIN).
"""
import os
import random
from gen_dist_common import d, mp, write

random.seed(7)
rows = []
xs = [0.0, 1e-20, 4e-16, 0.46875, 0.4687500000000001, 0.46874999999999994, 1.0, 2.0, 3.9999999999999996, 4.0,
      4.000000000000001, 5.0, 10.0, 20.0, 26.5, -0.5, -1.0, -3.0, -4.5]
xs += [random.uniform(-6, 6) for _ in range(80)] + [random.uniform(6, 26.6) for _ in range(30)]
for x in xs:
    rows.append(("erf", [x], mp.erf(d(x))))
    if x > -6:
        rows.append(("erfc", [x], mp.erfc(d(x))))
cs = [0.0, -0.6629126073623883, 0.6629126073623883, -1.0, 1.0, -5.656854249492381, -5.6568542494923815, -8.0, -20.0,
      -37.0, -37.5, 8.0, 5.0, -1e-10]
cs += [random.uniform(-37.5, 8.3) for _ in range(150)]
for x in cs:
    rows.append(("normalCdf", [x], mp.ncdf(d(x))))
for a, b in [(1.0, 0.99995), (0.5, 0.49999), (-3.0, -3.00005), (6.0, 5.99999), (-0.00001, -0.00002), (2.0, 1.0),
             (10.0, 9.0), (-1.0, -2.5), (8.0, 0.5), (3.0, -3.0), (1e-9, -1e-9)]:
    rows.append(("normalCdfDifference", [a, b], mp.ncdf(d(a)) - mp.ncdf(d(b))))
for _ in range(40):
    b = random.uniform(-8, 8)
    a = b + random.choice([random.uniform(1e-8, 9.9e-5), random.uniform(1e-4, 3)])
    rows.append(("normalCdfDifference", [a, b], mp.ncdf(d(a)) - mp.ncdf(d(b))))
ms = [5.0, 4.999999999999999, 5.000000000000001, 6.0, 10.0, 100.0, 1e10, -20.0, -10.0, -9.99, -37.0, 0.0, 1.0, 3.0]
ms += [random.uniform(-30, 40) for _ in range(60)]
for x in ms:
    rows.append(("millsRatio", [x], mp.ncdf(-d(x)) / mp.npdf(d(x))))
ls = [0.0, 4.999999999999999, 5.0, -5.0, 30.0, -30.0, -100.0, 100.0, -1e5, 1.0, -1.0, 1e-10]
ls += [random.uniform(-40, 40) for _ in range(60)]
for x in ls:
    # the larger tail through log1p of the smaller one (50 digits would round it to 1)
    lower = mp.log(mp.ncdf(d(x))) if x <= 0 else mp.log1p(-mp.ncdf(-d(x)))
    upper = mp.log(mp.ncdf(-d(x))) if x >= 0 else mp.log1p(-mp.ncdf(d(x)))
    rows.append(("logLower", [x], lower))
    rows.append(("logUpper", [x], upper))
    rows.append(("logDensity", [x], mp.log(mp.npdf(d(x)))))


def quantile(p):
    p = d(p)
    z0 = mp.sqrt(2) * mp.erfinv(2 * p - 1) if p > mp.mpf("1e-30") else -mp.sqrt(-2 * mp.log(p))
    return mp.findroot(lambda z: mp.log(mp.ncdf(z)) - mp.log(p), z0, tol=mp.mpf(10) ** -45)


ps = [0.5, 0.975, 0.025, 0.01, 0.010000000000000002, 0.0099999999999999985, 0.99, 0.9999999, 1e-10, 1e-15, 1e-16,
      9.999999999999998e-17, 1e-20, 1e-100, 1e-300, 5e-324, 0.9999999999999999, 0.3, 0.7]
ps += [random.uniform(0, 1) for _ in range(60)] + [10 ** random.uniform(-300, -1) for _ in range(40)]
for p in ps:
    rows.append(("normalQuantile", [p], quantile(p)))

here = os.path.dirname(os.path.abspath(__file__))
write(os.path.join(here, "..", "dist_normal.csv"), __doc__, rows)
