#!/usr/bin/env python3
"""Side-by-side timing of logically constrained exact step-down over all pairs: zuvarta against
R's multcomp (adjusted(type = "Westfall")), on one data set for k = 5, 6, 8, 10 means at 20 and at
infinite error degrees of freedom.

Data (the same in bench/step_down_bench.cpp and bench/peers/step_down_multcomp.R): a balanced
one-way layout of k groups of n = 5 observations with error variance 1, so the means are
independent with variance 1/5; mean i (from 0) is 10 + 0.9 i + 0.3 (i mod 2).

Columns:
  bench ms   the Google Benchmark time of create, Compute, ComputeAtLevel and destroy through the
             host layer (bench/step_down_bench.cpp), when --bench gives the zuvarta_bench program
  cli s      the wall time of `zuvarta compare REQUEST --json` as a process (the fastest of --runs)
  peer s     multcomp's glht + summary (elapsed, inside R; R's start-up and package loading are
             not counted); "> CAP s" when it did not finish within --cap seconds (skipped)
  ratio      peer time over our time (the bench time when there is one, else the CLI time)
  max |dp|   the largest difference between the adjusted p-values of the two, and multcomp's own
             Monte Carlo error estimate beside it
  status     the "stepDown" status of our JSON ("complete", or "time limit")

CI never runs it (R and multcomp are not needed there). Run on a quiet machine and note the load:
  python3 bench/peers/step_down_side_by_side.py --zuvarta BUILD/zuvarta [--bench BUILD/zuvarta_bench]
      [--ks 5,6,8,10] [--cap 120] [--runs 3]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "step_down_multcomp.R")


def means(k):
    return [10 + 0.9 * i + 0.3 * (i % 2) for i in range(k)]


def request(k, df):
    covariance = []
    for i in range(k):
        covariance += [0.0] * i + [0.2]
    out = {"k": k, "estimates": means(k), "covariance": covariance, "comparisonType": "pairs",
           "method": "exact", "stepDown": 2}
    if df is not None:
        out["df"] = df
    return out


def run_cli(zuvarta, k, df, runs):
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(request(k, df), f)
        path = f.name
    try:
        best, out = None, None
        for _ in range(runs):
            started = time.perf_counter()
            done = subprocess.run([zuvarta, "compare", path, "--json"], capture_output=True, text=True)
            elapsed = time.perf_counter() - started
            if done.returncode != 0:
                raise RuntimeError(f"zuvarta compare failed for k={k}: {done.stderr.strip()}")
            best = elapsed if best is None else min(best, elapsed)
            out = json.loads(done.stdout)
        p = [row["pAdjusted"] for row in out["comparisons"]]
        return best, p, out["stepDown"]["status"]
    finally:
        os.unlink(path)


def run_bench(bench, ks):
    """Milliseconds per iteration of stepDownConstrained/K/DF, keyed by (k, df or None)."""
    if not bench:
        return {}
    done = subprocess.run([bench, "--benchmark_filter=stepDownConstrained", "--benchmark_format=json"],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{bench} failed: {done.stderr.strip()}")
    times = {}
    for b in json.loads(done.stdout)["benchmarks"]:
        # name: stepDownConstrained/K/DF (DF 0: infinite)
        parts = b["name"].split("/")
        k, df = int(parts[1]), int(parts[2])
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        times[(k, df if df > 0 else None)] = b["real_time"] * scale
    return times


def run_peer(k, df, cap):
    command = ["Rscript", PEER, str(k), "inf" if df is None else str(df)]
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=cap)
    except subprocess.TimeoutExpired:
        return None
    if done.returncode != 0:
        raise RuntimeError(f"the peer failed for k={k}: {done.stderr.strip()}")
    fields = {}
    for line in done.stdout.splitlines():
        key, _, value = line.strip().partition(" ")
        fields[key] = value
    p = [float(x) for x in fields["p"].split(",")]
    return float(fields["seconds"]), p, float(fields["error"])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--zuvarta", required=True)
    parser.add_argument("--bench", default="")
    parser.add_argument("--ks", default="5,6,8,10")
    parser.add_argument("--cap", type=float, default=120.0)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    ks = [int(x) for x in args.ks.split(",")]

    bench = run_bench(args.bench, ks)
    print(f"load average at start: {os.getloadavg()[0]:.2f}")
    header = f"{'k':>3} {'df':>4} {'bench ms':>10} {'cli s':>8} {'peer s':>10} {'ratio':>9} {'max |dp|':>9} " \
             f"{'peer err':>9}  status"
    print(header)
    skipped = []
    for k in ks:
        for df in (20, None):
            cli, ours, status = run_cli(args.zuvarta, k, df, args.runs)
            ms = bench.get((k, df))
            peer = run_peer(k, df, args.cap)
            dfText = "inf" if df is None else str(df)
            benchText = f"{ms:10.3f}" if ms is not None else f"{'-':>10}"
            if peer is None:
                skipped.append(f"k={k} df={dfText}")
                print(f"{k:>3} {dfText:>4} {benchText} {cli:8.3f} {'> %g s' % args.cap:>10} {'-':>9} {'-':>9} "
                      f"{'-':>9}  {status}")
                continue
            seconds, theirs, error = peer
            ourTime = ms / 1e3 if ms is not None else cli
            ratio = seconds / ourTime
            diff = max(abs(a - b) for a, b in zip(ours, theirs))
            print(f"{k:>3} {dfText:>4} {benchText} {cli:8.3f} {seconds:10.3f} {ratio:9.0f} {diff:9.2e} "
                  f"{error:9.1e}  {status}")
            sys.stdout.flush()
    if skipped:
        print(f"peer skipped (did not finish within {args.cap:g} s): " + ", ".join(skipped))


if __name__ == "__main__":
    main()
