"""Reference values of moduleExp and modulePow (dist_elementary.csv).

Provenance: mpmath exp and power at 50 digits on exact double inputs.
Run: python3 data/reference/gen/gen_dist_elementary.py (from the source root).
Tolerances asserted in tests/dist/accuracy_test.cpp: moduleExp 4.4e-16 + 1.4e-16 abs(x) relative (single-double
ln 2 and the rounding of n ln 2), modulePow 1e-15 relative for integral exponents up to 64 and the
library pow otherwise.
"""
import os
import random
from gen_dist_common import d, mp, write

random.seed(20240501)
rows = []
xs = [1.0, -1.0, 0.5, 1e-19, -1e-19, 0.34657359027997264, 700.0, -700.0, 709.78, -708.39, 709.0, 2.0, 10.0]
xs += [random.uniform(-708.3, 709.7) for _ in range(120)]
xs += [random.uniform(-5, 5) for _ in range(60)]
for x in xs:
    rows.append(("moduleExp", [x], mp.exp(d(x))))
for _ in range(60):
    x = random.uniform(0.01, 10.0)
    y = random.uniform(-50, 50)
    rows.append(("modulePow", [x, y], mp.power(d(x), d(y))))
for _ in range(40):
    x = random.uniform(-3.0, 3.0)
    n = random.randint(-40, 40)
    rows.append(("modulePow", [x, n], mp.power(d(x), n)))
rows.append(("modulePow", [0.5, 3e9], mp.power(d(0.5), d(3e9))))
rows.append(("modulePow", [1.0000001, 3e9], mp.power(d(1.0000001), d(3e9))))
rows.append(("modulePow", [0.9999999, -5e9], mp.power(d(0.9999999), d(-5e9))))
rows.append(("modulePow", [7.0, 1e-300], mp.power(d(7.0), d(1e-300))))
rows.append(("modulePow", [2.0, 0.5], mp.sqrt(2)))

here = os.path.dirname(os.path.abspath(__file__))
write(os.path.join(here, "..", "dist_elementary.csv"), __doc__, rows)
