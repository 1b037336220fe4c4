#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit, sim, gui (under Xvfb),
# fuzz corpus replays, then the benchmarks one at a time.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
build="$root/build"
# Options named outright: a run of scripts/run.sh turns tests off in the same build folder,
# and the cache would otherwise keep that and leave old test binaries to run.
KX_BUILD_DIR="$build" bash "$root/scripts/build.sh" \
  -DKX_BUILD_TESTS=ON -DKX_BUILD_BENCH=ON -DKX_BUILD_GUI=ON -DKX_TEST_BUILD=ON
export LANG=C.UTF-8 LC_ALL=C.UTF-8
jobs="${KX_JOBS:-$(nproc)}"
cd "$build"
# GUI tests start an X server of their own per process (tests/support/with-xvfb.sh).
ctest --output-on-failure -j "$jobs" -LE bench
# Benchmarks serially so they do not measure each other; their ratio tables are printed.
set +e
ctest -L bench -V > bench.log 2>&1
rc=$?
set -e
grep -E "^[0-9]+: .*(ok|BELOW TARGET|not measured\))$|^[0-9]+: ratio" bench.log || true
grep -E "tests passed|tests failed" bench.log || true
[ "$rc" -eq 0 ] || { tail -n 60 bench.log; exit "$rc"; }
