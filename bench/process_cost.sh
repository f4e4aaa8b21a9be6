#!/usr/bin/env bash
# What one command costs as a whole process: CPU time (task-clock) and page faults of the program
# from exec to exit, by `perf stat -r RUNS` (default 30) in ROUNDS interleaved rounds (default 5),
# min and median over the rounds. Rows: --version (start and exit only), anova on a one-way layout
# of 10 groups of 10 with Bonferroni's method (no range distribution) and with the default
# all-pairs method (the studentized range: 45 p-values and a critical value at 90 df).
#
#   bench/process_cost.sh BUILD_DIR [ROUNDS] [RUNS]
set -euo pipefail
build=${1:?usage: process_cost.sh BUILD_DIR [ROUNDS] [RUNS]}
rounds=${2:-5}
runs=${3:-30}
program="$build/zuvarta"
command -v perf >/dev/null || { echo "process_cost.sh: needs perf (linux-perf)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# 10 groups of 10: group means 10 + g/2, a fixed deterministic scatter around them.
awk 'BEGIN { print "group,y"; s = 12345;
             for (g = 0; g < 10; g++) for (i = 0; i < 10; i++) {
               s = (s * 1103515245 + 12345) % 2147483648; printf "g%02d,%.3f\n", g, 10 + g / 2 + 4 * (s / 2147483648 - 0.5) } }' \
  >"$work/oneway_10.csv"
declare -A rows=(
  [version]="--version"
  [anova_bonferroni]="anova $work/oneway_10.csv --response y --group group --method bonferroni"
  [anova_pairs]="anova $work/oneway_10.csv --response y --group group"
)
order=(version anova_bonferroni anova_pairs)
declare -A times faults
for ((r = 0; r < rounds; r++)); do
  for name in "${order[@]}"; do
    # shellcheck disable=SC2086
    out=$(perf stat -x, -e task-clock,page-faults -r "$runs" "$program" ${rows[$name]} 2>&1 >/dev/null)
    times[$name]+="$(awk -F, '$3 == "task-clock" {print $1}' <<<"$out") "
    faults[$name]+="$(awk -F, '$3 == "page-faults" {print $1}' <<<"$out") "
  done
done
echo "process cost of $program ($rounds rounds of $runs runs; load: $(cut -d' ' -f1-3 /proc/loadavg))"
for name in "${order[@]}"; do
  python3 -c "
import statistics as s, sys
t = [float(x) for x in sys.argv[2].split()]; f = [float(x) for x in sys.argv[3].split()]
print('%-18s CPU ms min %6.2f median %6.2f   page faults %5.0f' % (sys.argv[1], min(t), s.median(t), s.median(f)))" \
    "$name" "${times[$name]}" "${faults[$name]}"
done
