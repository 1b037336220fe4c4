#!/usr/bin/env bash
# Runs the benchmarks of a test build (default build-test/) one at a time, so they do
# not measure each other, and prints their ratio tables; the whole output is in
# bench.log there. A ratio below its target, or a hold of the GUI thread above its
# 100 ms goal, is reported, not failed: a bench fails only where a hold passes the bound
# that only a fault reaches (bench/support/Ratio.h).
#
# Each benchmark runs KX_BENCH_REPETITIONS times (its figure is their median): five,
# or three on fewer than four cores (KX_JOBS), which takes the benches about three
# fifths of the time, so that CI fits a small machine; for the same reason the save bench
# saves 20,000 small files there rather than 100,000 (KX_SAVE_BENCH_FILES).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-test}"
cd "$build"
# One run at a time in a tree (see scripts/test.sh), unless called from the run that holds it.
if [ "${KX_TREE_LOCKED:-}" != "$build" ]; then
  exec 9>>"$build/.kx-run.lock"
  flock 9
fi
export LANG=C.UTF-8 LC_ALL=C.UTF-8
if [ -z "${KX_BENCH_REPETITIONS:-}" ]; then
  KX_BENCH_REPETITIONS=5
  [ "${KX_JOBS:-$(nproc)}" -ge 4 ] || KX_BENCH_REPETITIONS=3
fi
export KX_BENCH_REPETITIONS
# The save of many small files: 100,000, or 20,000 on fewer than four cores (each save of
# 100,000 and their removal take minutes there).
if [ -z "${KX_SAVE_BENCH_FILES:-}" ] && [ "${KX_JOBS:-$(nproc)}" -lt 4 ]; then
  export KX_SAVE_BENCH_FILES=20000
fi
echo "benchmarks: $KX_BENCH_REPETITIONS repetitions each"
set +e
ctest -L bench -V > bench.log 2>&1
rc=$?
set -e
grep -E "^[0-9]+: .*(ok|BELOW TARGET|ABOVE GOAL|not measured\)?)$|^[0-9]+: (ratio|BOUND EXCEEDED)" bench.log || true
grep -E "tests passed|tests failed" bench.log || true
[ "$rc" -eq 0 ] || { tail -n 60 bench.log; exit "$rc"; }
