#!/usr/bin/env python3
"""Corrected rows of maxdist_reference.csv: the studentized range with k >= 20 means at nu < 20,
recomputed with the finer chi mixture of range_fine_mixture.py (mp.dps 22). Prints, for each
probability row of that band, the table's value, the new one and their difference, and writes the
corrected CSV lines to the file given (they replace the rows of the same family, nu, k and c).

    /usr/bin/python3 data/reference/gen/gen_range_small_nu.py [rows.csv [NU:K ...]]   (Debian python3-mpmath)

NU:K pairs restrict the run to those rows (each row costs several CPU minutes at k = 100).
"""
import os
import sys
from multiprocessing import Pool

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mpmath as mp  # noqa: E402
from range_fine_mixture import range_probability  # noqa: E402

TABLE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'maxdist_reference.csv')


def band_rows(only):
    rows = []
    with open(TABLE) as f:
        for line in f:
            parts = line.strip().split(',')
            if len(parts) != 8 or parts[0] != 'range' or parts[7] != 'p' or parts[1] == 'inf':
                continue
            if float(parts[1]) < 20 and int(parts[3]) >= 20 and (not only or (parts[1], parts[3]) in only):
                rows.append(parts)
    return rows


def task(parts):
    fam, nu, sides, k, m, c, p, kind = parts
    new = range_probability(int(k), int(nu), c)
    line = ','.join([fam, nu, sides, k, m, c, mp.nstr(new, 20), kind])
    report = 'nu=%s k=%s c=%s table %s new %s difference %s' % (nu, k, c, p, mp.nstr(new, 20),
                                                                 mp.nstr(mp.mpf(p) - new, 3))
    return line, report


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else 'range_small_nu_rows.csv'
    only = {tuple(pair.split(':')) for pair in sys.argv[2:]}
    with Pool(2) as pool:
        results = pool.map(task, band_rows(only), chunksize=1)
    with open(out, 'w') as f:
        for line, report in results:
            print(report)
            f.write(line + '\n')


if __name__ == '__main__':
    main()
