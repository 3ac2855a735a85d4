#!/usr/bin/env bash
# Runs tests of one test binary as a loaded machine runs them, to find the
# rare failures that only load brings out: COPIES copies at once, ROUNDS
# times over, all pinned to the processors given, beside BUSY busy loops on
# those processors. Every failing copy's output is kept; the last line tells
# how many copies failed, and the machine's load.
#   scripts/stress.sh BINARY FILTER COPIES ROUNDS BUSY [OUTPUT_DIR]
# e.g. scripts/stress.sh build/tests/profile/test_profile \
#        'ProcessSampler.ThreadTakingAnEndedThreadsIdIsSampledAsItself' 8 40 8
# Environment:
#   QL_STRESS_CPUS   processors to pin to, as taskset takes them (default:
#                    every one this shell may run on)
#   QL_STRESS_CHURN  set to start and end a short program in a loop beside
#                    the copies, so that process ids wrap round within one
#                    test binary's life (pid_max is often 32768)
# Output (default: a new directory under /tmp): FAIL-ROUND-COPY.txt for
# each failing copy, with its exit status and load on the first line.
# Exits 1 when a copy failed. Everything it started ends with it.
set -euo pipefail

if [ $# -lt 5 ]; then
  sed -n '2,19p' "$0" >&2
  exit 2
fi
binary=$1
filter=$2
copies=$3
rounds=$4
busy=$5
out=${6:-$(mktemp -d /tmp/ql-stress.XXXXXX)}
mkdir -p "$out"
cpus=${QL_STRESS_CPUS:-$(taskset -pc $$ | sed 's/.*: //')}

helpers=()
cleanup() {
  if [ ${#helpers[@]} -gt 0 ]; then kill "${helpers[@]}" 2>/dev/null || true; fi
}
trap cleanup EXIT
for ((i = 0; i < busy; i++)); do
  taskset -c "$cpus" bash -c 'while :; do :; done' &
  helpers+=($!)
done
if [ -n "${QL_STRESS_CHURN:-}" ]; then
  taskset -c "$cpus" bash -c 'while :; do /bin/true; done' &
  helpers+=($!)
fi

failed=0
total=0
for ((round = 0; round < rounds; round++)); do
  runs=()
  for ((copy = 0; copy < copies; copy++)); do
    taskset -c "$cpus" "$binary" --gtest_filter="$filter" >"$out/run-$round-$copy.txt" 2>&1 &
    runs+=($!)
  done
  for ((copy = 0; copy < copies; copy++)); do
    status=0
    wait "${runs[$copy]}" || status=$?
    total=$((total + 1))
    log="$out/run-$round-$copy.txt"
    if [ "$status" -ne 0 ]; then
      failed=$((failed + 1))
      {
        echo "exit status $status, load $(cut -d' ' -f1-3 /proc/loadavg)"
        cat "$log"
      } >"$out/FAIL-$round-$copy.txt"
      echo "round $round, copy $copy: exit status $status (kept in $out/FAIL-$round-$copy.txt)"
    fi
    rm -f "$log"
  done
done
echo "stress: $failed of $total copies failed (load $(cut -d' ' -f1-3 /proc/loadavg)); output in $out"
[ "$failed" -eq 0 ]
