"""Reference values of the complex error function w(z) = exp(-z^2) erfc(-i z) (dist_faddeeva.csv).

Provenance: mpmath at 50 digits, w = exp(-z^2) * erfc(-i z) on the exact double inputs, results
written with 30 significant digits. Far from the origin in the upper half plane, where erfc(-iz)
is exponentially small, mpmath's erfc keeps its accuracy (checked
against the Laplace continued fraction at 60 digits); the working precision is raised by
2 log10|z| digits so that z^2 and the phase 2xy are exact.
Functions (inputs x, y, z), z = x + i y:
  faddeevaRe, faddeevaIm   (x, y, |w|)  the real and imaginary part of w; the third column holds
                           |w| (the scale of the error, so that a part near one of its zeros is
                           measured against the size of the whole value)
  faddeevaLogAbs (x, y)    log |w|, for values beyond the double range (the library returns
                           w = (re + i im) e^exponent)
  faddeevaArg (x, y)       arg w in (-pi, pi], with the log modulus above
The points cover the power-series region (rho^2 < 0.085264, rho^2 = (x/6.3)^2 + (y/4.4)^2), the
Taylor-plus-fraction region, the continued fraction (rho^2 > 1) with points at both region
boundaries, the real and imaginary axes, all four quadrants (y < 0 by reflection) and large
arguments.
Run: python3 data/reference/gen/gen_dist_faddeeva.py (from any directory).
Tolerances asserted in tests/dist/accuracy_test.cpp (test output "faddeeva... Max").
"""
import math
import os
import random
from gen_dist_common import d, mp, write

random.seed(31)


def w(x, y):
    # z^2 and the phase 2xy must be exact: the working precision grows with log10 |z|^2.
    extra = int(2 * math.log10(1.0 + abs(x) + abs(y))) + 10
    with mp.workdps(mp.mp.dps + extra):
        z = mp.mpc(d(x), d(y))
        return +(mp.exp(-z * z) * mp.erfc(-1j * z))


def laplace_check(x, y):
    # w(z) = (i/sqrt(pi)) / (z - (1/2)/(z - 1/(z - (3/2)/(z - ...)))) for Im z > 0, large |z|
    extra = int(2 * math.log10(1.0 + abs(x) + abs(y))) + 10
    with mp.workdps(60 + extra):
        z = mp.mpc(d(x), d(y))
        t = z
        for k in range(400, 0, -1):
            t = z - (mp.mpf(k) / 2) / t
        return 1j / mp.sqrt(mp.pi) / t


def on_rho(r2, angle):
    # the point with (x/6.3)^2 + (y/4.4)^2 = r2 at the given angle
    r = math.sqrt(r2)
    return 6.3 * r * math.cos(angle), 4.4 * r * math.sin(angle)


points = [(0.0, 0.0), (1e-20, 0.0), (0.5, 0.0), (1.0, 0.0), (3.0, 0.0), (6.0, 0.0), (26.0, 0.0), (1e5, 0.0),
          (0.0, 0.5), (0.0, 1.0), (0.0, 5.0), (0.0, 100.0), (0.0, -0.5), (0.0, -3.0), (1.0, 1.0), (-1.0, 1.0),
          (1.0, -1.0), (-1.0, -1.0), (2.0, 0.3), (5.0, 4.0), (0.1, 4.3), (3.0, 2.0), (-6.0, 0.01), (10.0, 1e-10),
          (1e3, 1e3), (-50.0, 20.0), (1e50, 1.0), (1.0, 1e50), (3.9, -0.2), (0.2, -4.0), (-2.0, -1.5), (7.0, -0.5)]
for r2 in (0.085264, 1.0):
    for angle in (0.3, 1.1):
        for s in (1 - 1e-9, 1 + 1e-9):
            points.append(on_rho(r2 * s, angle))
points += [(random.uniform(-8, 8), random.uniform(0, 6)) for _ in range(40)]
points += [(random.uniform(-5, 5), random.uniform(-2.5, 0)) for _ in range(20)]

rows = []
for x, y in points:
    v = w(x, y)
    if y > 3 or abs(x) > 8:
        ref = laplace_check(x, y) if y > 0 else None
        if ref is not None and abs(ref - v) > mp.mpf(10) ** -35 * abs(v):
            raise RuntimeError("erfc and the continued fraction disagree at %r" % ((x, y),))
    a = abs(v)
    rows.append(("faddeevaRe", [x, y, float(a)], mp.re(v)))
    rows.append(("faddeevaIm", [x, y, float(a)], mp.im(v)))
# Beyond the double range (y < 0 far out, |w| ~ 2 exp(y^2 - x^2)): the scaled exponent form.
for x, y in [(1.0, -30.0), (0.5, -27.0), (3.0, -40.0), (-2.0, -35.0), (0.01, -100.0), (10.0, -50.0), (1.0, -27.5)]:
    v = w(x, y)
    rows.append(("faddeevaLogAbs", [x, y], mp.log(abs(v))))
    rows.append(("faddeevaArg", [x, y], mp.arg(v)))

here = os.path.dirname(os.path.abspath(__file__))
write(os.path.join(here, "..", "dist_faddeeva.csv"), __doc__, rows)
