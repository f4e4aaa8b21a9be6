#!/usr/bin/env bash
# The command line as several MPI processes. A simulation with a fixed seed gives the same JSON
# output, byte for byte, from one process alone, from one, two and four processes under the
# launcher and from one process with two threads: all pairs of five means (four blocks), and versus a
# control with the control variate and step-down testing (the companions and per-position sums).
# A fault forced on rank 1 fails the run: rank 0 reports it with its status, the exit is nonzero
# and nothing hangs. Ctrl-C stops every process (interrupt_mpi_test.sh).
#
#   run_mpi_test.sh ZUVARTA MPIEXEC
set -euo pipefail
zuvarta=$1
mpiexec=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Containers run as root (Open MPI refuses that unless told) and may have fewer cores than
# processes.
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
launcher=("$mpiexec")
# Open MPI's mpiexec names itself "OpenRTE", its mpirun "Open MPI".
if "$mpiexec" --version 2>&1 | grep -qE "Open MPI|OpenRTE"; then
  launcher+=(--allow-run-as-root --oversubscribe)
fi
run() {  # run PROCESSES THREADS ARGS...: stdout and stderr to files named after the run
  local np=$1 threads=$2
  shift 2
  ZUVARTA_THREADS=$threads timeout 300 "${launcher[@]}" -np "$np" "$zuvarta" "$@"
}
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

cat >"$work/pairs.json" <<'JSON'
{"k": 5, "estimates": [1.0, 1.3, 0.7, 2.0, 1.1],
 "covariance": [0.1, 0, 0.09, 0, 0, 0.08, 0, 0, 0, 0.11, 0, 0, 0, 0, 0.1],
 "df": 40, "comparisonType": "pairs", "method": "simulate", "seed": 12345,
 "sampleSize": 400000, "blockSize": 100000}
JSON
cat >"$work/control.json" <<'JSON'
{"k": 5, "estimates": [1.0, 1.9, 0.4, 2.2, 1.1],
 "covariance": [0.1, 0, 0.09, 0, 0, 0.08, 0, 0, 0, 0.11, 0, 0, 0, 0, 0.1],
 "df": 30, "comparisonType": "control", "method": "simulate", "seed": 7,
 "sampleSize": 200000, "blockSize": 50000, "controlVariate": 1, "stepDown": 1}
JSON

for request in pairs control; do
  reference="$work/$request.alone.out"
  ZUVARTA_THREADS=1 "$zuvarta" compare "$work/$request.json" --json >"$reference" ||
    fail "$request: one process alone exited $?"
  grep -q '"status": 0' "$reference" || fail "$request: one process alone did not succeed"
  grep -q '"totalSamples"' "$reference" || fail "$request: no simulation in the output"
  for setting in "1 1" "2 1" "1 2" "2 2" "4 1"; do
    read -r np threads <<<"$setting"
    out="$work/$request.$np.$threads.out"
    # The request comes on standard input, which the launcher gives rank 0 only.
    if run "$np" "$threads" compare - --json <"$work/$request.json" >"$out" 2>"$out.err"; then
      cmp -s "$reference" "$out" || fail "$request: $np process(es) x $threads thread(s) differ from one process alone"
    else
      fail "$request: $np process(es) x $threads thread(s) exited nonzero: $(cat "$out.err")"
    fi
  done
done

# Ctrl-C: SIGINT to the launcher (interrupt_mpi_test.sh). With Open MPI only, whose launcher starts
# the processes as its own children, where that test finds them.
if "$mpiexec" --version 2>&1 | grep -qE "Open MPI|OpenRTE"; then
  bash "$(dirname "$0")/interrupt_mpi_test.sh" "$zuvarta" "${launcher[@]}" || fail "interruption (above)"
fi

# A fault on rank 1 (its second chunk of work): reported once, by rank 0, with the status.
set +e
ZUVARTA_TEST_FAIL_CHUNK=1:2 run 2 1 compare "$work/pairs.json" --json >"$work/fault.out" 2>"$work/fault.err"
code=$?
set -e
[ "$code" -ne 0 ] || fail "fault on rank 1: exit 0"
[ "$code" -ne 124 ] || fail "fault on rank 1: the run hung"
grep -q 'Simulate failed (status 0x827fe80f)' "$work/fault.err" || fail "fault on rank 1: no status on stderr"
grep -q 'invalid operation on one of its threads (process 1 of 2)' "$work/fault.err" ||
  fail "fault on rank 1: the failing process is not named"
[ "$(grep -c 'Simulate failed' "$work/fault.err")" -eq 1 ] || fail "fault on rank 1: reported more than once"
[ "$(grep -c '"status"' "$work/fault.out")" -ge 1 ] && ! grep -q '"status": 0,' "$work/fault.out" ||
  fail "fault on rank 1: the JSON output does not carry the failure"
if ((failures)); then
  cat "$work/fault.err"
  exit 1
fi
echo "mpi_processes: all checks passed"
