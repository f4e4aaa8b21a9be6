#!/usr/bin/env bash
# Ctrl-C on a command run as several MPI processes. At a terminal Ctrl-C reaches the launcher
# alone: Open MPI starts each process in a process group of its own. Its mpirun then sends every
# process SIGCONT, a second later SIGTERM (which the command line takes as an interruption), a
# second after that SIGKILL, and exits 1 whatever statuses the processes end with. So this checks
# what the README promises: the launcher exits nonzero (1 with Open MPI, never 130 there), rank 0
# reports "interrupted" once on standard error, no process outlives the launcher, nothing hangs.
#
#   interrupt_mpi_test.sh ZUVARTA LAUNCHER...   (the launcher with its options; exits 1 on a failure)
set -uo pipefail
zuvarta=$1
shift
launcher=("$@")
work=$(mktemp -d)
pid=""
ranks=()
cleanup() {
  # Only what this test started: the launcher and the processes it started, by process id.
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  for p in "${ranks[@]}"; do kill -KILL "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: interrupt: $*"
  failures=$((failures + 1))
}

# Two billion samples: minutes of work, so the interruption always lands inside the simulation.
cat >"$work/long.json" <<'JSON'
{"k": 6, "estimates": [1.0, 1.3, 0.7, 2.0, 1.1, 1.2],
 "covariance": [0.1, 0, 0.09, 0, 0, 0.08, 0, 0, 0, 0.11, 0, 0, 0, 0, 0.1, 0, 0, 0, 0, 0, 0.1],
 "df": 40, "comparisonType": "pairs", "method": "simulate", "seed": 1, "sampleSize": 2000000000}
JSON

ZUVARTA_THREADS=1 "${launcher[@]}" -np 2 "$zuvarta" compare "$work/long.json" --json >"$work/out" 2>"$work/err" &
pid=$!

# Waits (up to a minute) until both processes run the simulation: each has its driver thread.
running() {
  local count=0 p
  ranks=()
  for p in $(pgrep -P "$pid" 2>/dev/null); do
    ranks+=("$p")
    grep -qx "zu-sim-driver" /proc/"$p"/task/*/comm 2>/dev/null && count=$((count + 1))
  done
  [ "$count" -eq 2 ]
}
for _ in $(seq 600); do
  running && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
running || fail "the simulation did not start on both processes: $(cat "$work/err")"

kill -INT "$pid"
ended=0
for _ in $(seq 600); do
  if ! kill -0 "$pid" 2>/dev/null; then
    ended=1
    break
  fi
  sleep 0.1
done
if [ "$ended" -eq 0 ]; then
  fail "the launcher still runs a minute after SIGINT"
  exit 1
fi
wait "$pid"
code=$?
pid=""

[ "$code" -ne 0 ] || fail "the launcher exited 0"
if "${launcher[0]}" --version 2>&1 | grep -qE "Open MPI|OpenRTE"; then
  [ "$code" -eq 1 ] || fail "Open MPI's launcher exited $code, not 1 as documented"
fi
[ "$(grep -c 'interrupted' "$work/err")" -eq 1 ] || fail "rank 0 did not report the interruption once: $(cat "$work/err")"
for p in "${ranks[@]}"; do
  # A process that has ended but whose launcher is gone is reaped by the system at once.
  for _ in $(seq 50); do
    kill -0 "$p" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$p" 2>/dev/null && fail "process $p outlived the launcher"
done
ranks=()
((failures == 0)) || exit 1
echo "mpi interruption: all checks passed"
