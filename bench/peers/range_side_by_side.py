#!/usr/bin/env python3
"""Side by side with R in one run, on this machine: the studentized range probability at the
upper 5 % point and the 0.95 quantile (k = 3, 10, 50, 100; nu = 10 and infinite), and a whole
all-pairs computation on a balanced one-way data set (k = 10 and 20, error df 90 and 80) beside R's
TukeyHSD. CI never runs it.

    python3 bench/peers/range_side_by_side.py BUILD_DIR [ROUNDS]      (from the repository root)

Timing, process CPU time, medians of ROUNDS rounds (default 5), all in-process:
  R     bench/peers/range_side_by_side.R: ptukey, qtukey, TukeyHSD(fit) in one R session.
  ours  the benchmark binary BUILD_DIR/zuvarta_bench: BM_StudentizedRangeProbability and
        BM_StudentizedRangeQuantile (bench/bench_maxdist_range.cpp: one request on a fresh record
        per call, default evaluation; the probability at our own 0.95 quantile) and computeBalanced
        (bench/bench_compute.cpp: create, Compute, ComputeAtLevel, destroy through the host
        facade, the same data set; the group means and mean square formed outside the timing,
        as the aov fit is on R's side), --benchmark_repetitions=ROUNDS, the median aggregate.
Accuracy against data/reference/range_side_by_side.csv (mpmath): the probability at its c
(ours through BUILD_DIR/zuvarta dist range --cdf, not timed) and the quantile against its q. The
all-pairs rows compare our adjusted p-values (zuvarta anova on the same CSV) with TukeyHSD's.
The load (uptime) before and after is printed: the machine is shared.
"""
import csv
import json
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
REFERENCE = os.path.join(ROOT, 'data', 'reference', 'range_side_by_side.csv')


def rows_of(path):
    with open(path) as f:
        return list(csv.DictReader(line for line in f if not line.startswith('#')))


def ours_value(exe, k, nu, option, value):
    args = [exe, 'dist', 'range', '--k', k, option, value]
    if nu != 'inf':
        args += ['--df', nu]
    return float(subprocess.run(args, check=True, capture_output=True, text=True).stdout.split()[-1])


def main():
    build = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    exe, bench = os.path.join(build, 'zuvarta'), os.path.join(build, 'zuvarta_bench')
    reference = rows_of(REFERENCE)
    load_before = subprocess.run(['uptime'], capture_output=True, text=True).stdout.strip()
    with tempfile.TemporaryDirectory() as out:
        subprocess.run(['Rscript', os.path.join(ROOT, 'bench', 'peers', 'range_side_by_side.R'), REFERENCE, out,
                        str(rounds)], check=True)
        r_rows = rows_of(os.path.join(out, 'r_times.csv'))
        run = subprocess.run([bench, '--benchmark_filter=^(BM_StudentizedRange(Probability|Quantile)|computeBalanced)/',
                              '--benchmark_repetitions=%d' % rounds, '--benchmark_min_time=0.2',
                              '--benchmark_report_aggregates_only=true', '--benchmark_format=json'],
                             check=True, capture_output=True, text=True)
        ours = {}
        for b in json.loads(run.stdout)['benchmarks']:
            if b.get('aggregate_name') == 'median':
                scale = {'ns': 1e-3, 'us': 1.0, 'ms': 1e3, 's': 1e6}[b['time_unit']]
                ours[b['run_name'].replace('/process_time', '')] = b['cpu_time'] * scale
        tukey = {}
        for k in ('10', '20'):
            r_p = {tuple(sorted(r['pair'].split('-'))): float(r['p']) for r in rows_of(os.path.join(out, 'tukey_%s.csv' % k))}
            res = json.loads(subprocess.run([exe, 'anova', os.path.join(out, 'oneway_%s.csv' % k), '--response', 'y',
                                             '--group', 'group', '--json'], capture_output=True, text=True).stdout)
            groups = [g['label'] for g in res['groups']]
            diffs = [abs(c['pAdjusted'] - r_p[tuple(sorted(groups[m] for m in c['means']))]) for c in res['comparisons']]
            tukey[k] = (max(diffs), len(diffs))
    load_after = subprocess.run(['uptime'], capture_output=True, text=True).stdout.strip()

    print('load before: ' + load_before)
    print('load after:  ' + load_after)
    print('CPU time per call, medians of %d rounds; errors against mpmath (range_side_by_side.csv)' % rounds)
    print('%-12s %4s %4s %12s %12s %7s %11s %11s' % ('', 'k', 'nu', 'R us', 'ours us', 'R/ours', 'R error', 'ours error'))
    ref = {(r['k'], r['nu']): r for r in reference}
    for r in r_rows:
        k, nu, what = r['k'], r['nu'], r['what']
        if what == 'TukeyHSD':
            mine = ours['computeBalanced/%s/%s' % (k, {'10': '10', '20': '5'}[k])]
            diff, count = tukey[k]
            print('%-12s %4s %4s %12.1f %12.1f %7.2f   max |p ours - p TukeyHSD| %.1e over %d pairs' %
                  ('all pairs', k, nu, float(r['us']), mine, float(r['us']) / mine, diff, count))
            continue
        row = ref[(k, nu)]
        bench_nu = '0' if nu == 'inf' else nu
        if what == 'probability':
            mine = ours['BM_StudentizedRangeProbability/%s/%s' % (k, bench_nu)]
            truth = float(row['p'])
            value = ours_value(exe, k, nu, '--cdf', row['c'])
        else:
            mine = ours['BM_StudentizedRangeQuantile/%s/%s' % (k, bench_nu)]
            truth = float(row['q'])
            value = ours_value(exe, k, nu, '--quantile', '0.95')
        print('%-12s %4s %4s %12.2f %12.2f %7.2f %11.1e %11.1e' % (what, k, nu, float(r['us']), mine,
                                                                   float(r['us']) / mine, float(r['value']) - truth,
                                                                   value - truth))


if __name__ == '__main__':
    main()
