"""Side by side with SciPy and statsmodels, in one run: agreement and time ratios.

1. Studentized-range quantiles: zuvarta.dist.range.ppf over an array of N (p, k, df) points (one
   vectorised call; also with precise=True) against scipy.stats.studentized_range.ppf over the same
   array. Agreement: the largest absolute and relative difference of the quantiles, and how far
   each answer's probability is from its p when measured by the other's distribution function
   (|P_other(q) - p|), since both round their root searches differently.
2. Tukey's all-pairs comparisons of a one-way layout: zuvarta.anova(data, response, group) against
   statsmodels' pairwise_tukeyhsd on the same DataFrame (data/chick_weights.csv): the mean
   differences, the simultaneous limits and the adjusted p-values matched pair by pair, and the
   time of each (best of several repeats of a loop).

This machine only; CI never runs it. Needs python3-scipy and python3-statsmodels (Debian) and the
package built (PYTHONPATH=build/python, or after scripts/setup.sh). Note the load (uptime):
    python3 bench/peers/python_peers.py [--points N] [--seed S]
"""

import argparse
import os
import time
from pathlib import Path

import numpy as np
import pandas as pd
from scipy.stats import studentized_range
from statsmodels.stats.multicomp import pairwise_tukeyhsd

import zuvarta
from zuvarta import dist

REPOSITORY = Path(__file__).resolve().parents[2]


def best_time(function, repeats=5, minimum=0.2):
    """The best time of one call over several rounds, each round long enough to measure."""
    calls, best = 1, float("inf")
    while True:
        start = time.perf_counter()
        for _ in range(calls):
            function()
        elapsed = time.perf_counter() - start
        if elapsed >= minimum:
            break
        calls *= 2
    best = elapsed / calls
    for _ in range(repeats - 1):
        start = time.perf_counter()
        for _ in range(calls):
            function()
        best = min(best, (time.perf_counter() - start) / calls)
    return best


def range_quantiles(points, seed):
    rng = np.random.default_rng(seed)
    p = rng.choice([0.9, 0.95, 0.99], points)
    k = rng.integers(2, 21, points)
    df = rng.choice([5, 10, 20, 30, 60, 120], points).astype(float)
    print(f"1. studentized-range quantiles at {points} points: p in {{0.9, 0.95, 0.99}}, k in 2..20, "
          f"df in {{5, 10, 20, 30, 60, 120}} (seed {seed})")

    start = time.perf_counter()
    ours = dist.range.ppf(p, k, df)
    t_ours = time.perf_counter() - start
    start = time.perf_counter()
    precise = dist.range.ppf(p, k, df, precise=True)
    t_precise = time.perf_counter() - start
    start = time.perf_counter()
    theirs = studentized_range.ppf(p, k, df)
    t_theirs = time.perf_counter() - start

    def agreement(name, q):
        difference = np.abs(q - theirs)
        relative = difference / np.abs(theirs)
        print(f"   {name:<22} max |q - scipy| {difference.max():.3g}, relative {relative.max():.3g}, "
              f"median relative {np.median(relative):.3g}")

    agreement("zuvarta", ours)
    agreement("zuvarta precise", precise)
    # Each answer measured by the other's distribution function (a sample: SciPy's cdf is slow).
    sample = np.arange(0, points, max(1, points // 100))
    by_scipy = np.abs(studentized_range.cdf(precise[sample], k[sample], df[sample]) - p[sample])
    by_ours = np.abs(dist.range.cdf(theirs[sample], k[sample], df[sample]) - p[sample])
    print(f"   on {sample.size} of the points: max |P_scipy(q_zuvarta precise) - p| {by_scipy.max():.3g}, "
          f"max |P_zuvarta(q_scipy) - p| {by_ours.max():.3g}")
    print(f"   time: zuvarta {t_ours * 1e3:.1f} ms, precise {t_precise * 1e3:.1f} ms, "
          f"scipy {t_theirs:.1f} s; scipy / zuvarta = {t_theirs / t_ours:.0f}x, "
          f"scipy / zuvarta precise = {t_theirs / t_precise:.0f}x")


def tukey_side_by_side():
    data = pd.read_csv(REPOSITORY / "data" / "chick_weights.csv")
    print(f"2. Tukey all pairs on data/chick_weights.csv ({len(data)} rows, "
          f"{data['feed'].nunique()} groups): zuvarta.anova against statsmodels pairwise_tukeyhsd")
    ours = zuvarta.anova(data, "weight", "feed", method="tukey", letters=False)
    theirs = pairwise_tukeyhsd(data["weight"], data["feed"], alpha=0.05)
    # The unrounded values (the printed table rounds to 4 decimals), in the table's pair order.
    names = theirs._results_table.data[1:]
    frame = ours.to_frame()
    rows = []
    for i, printed in enumerate(names):
        a, b = str(printed[0]), str(printed[1])
        row = {"meandiff": theirs.meandiffs[i], "lower": theirs.confint[i][0], "upper": theirs.confint[i][1],
               "p-adj": theirs.pvalues[i]}
        # statsmodels reports group2 - group1; zuvarta names "x - y" in order of first appearance.
        if f"{b} - {a}" in frame.index:
            mine, sign = frame.loc[f"{b} - {a}"], 1.0
        else:
            mine, sign = frame.loc[f"{a} - {b}"], -1.0
        low, high = sorted([sign * mine["lower"], sign * mine["upper"]])
        rows.append((abs(sign * mine["estimate"] - row["meandiff"]), abs(low - row["lower"]),
                     abs(high - row["upper"]), abs(mine["pvalue"] - row["p-adj"]), mine["pvalue"], row["p-adj"]))
    rows = np.array(rows, dtype=float)
    print(f"   {len(rows)} pairs: max |difference| of mean differences {rows[:, 0].max():.3g}, of lower limits "
          f"{rows[:, 1].max():.3g}, of upper limits {rows[:, 2].max():.3g}, of adjusted p {rows[:, 3].max():.3g} "
          f"(unrounded values of both)")
    same = np.all((rows[:, 4] < 0.05) == (rows[:, 5] < 0.05))
    print(f"   same decisions at 0.05: {'yes' if same else 'NO'}; critical value (studentized range) "
          f"zuvarta {ours.critical_value * np.sqrt(2):.6f}, statsmodels {theirs.q_crit:.6f}")
    t_ours = best_time(lambda: zuvarta.anova(data, "weight", "feed", method="tukey", letters=False))
    t_theirs = best_time(lambda: pairwise_tukeyhsd(data["weight"], data["feed"], alpha=0.05))
    print(f"   time per analysis: zuvarta {t_ours * 1e3:.2f} ms, statsmodels {t_theirs * 1e3:.2f} ms; "
          f"statsmodels / zuvarta = {t_theirs / t_ours:.1f}x")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--points", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=20261213)
    args = parser.parse_args()
    import scipy
    import statsmodels
    print(f"zuvarta {zuvarta.__version__}, SciPy {scipy.__version__}, statsmodels {statsmodels.__version__}, "
          f"NumPy {np.__version__}; load {os.getloadavg()[0]:.2f}")
    range_quantiles(args.points, args.seed)
    tukey_side_by_side()


if __name__ == "__main__":
    main()
