#!/usr/bin/env bash
# Installs what is missing, builds a test build (the program with its test hooks, every
# test and benchmark) in build-test/, and runs every test: unit, sim, gui (under Xvfb),
# fuzz corpus replays, then the benchmarks one at a time. Each step prints its time.
#
# The tree is scripts/build-test.sh's (its type and flags: the table at the top of
# CMakeLists.txt). KX_JOBS sets the parallel jobs (default: the cores this process may use).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/stage.sh"
build="${KX_TEST_BUILD_DIR:-$root/build-test}"
export KX_JOBS="${KX_JOBS:-$(nproc)}"
# One run at a time in a tree: ctest writes the discovered tests' lists (the
# *_include.cmake files beside the test programs) afresh after a rebuild, and two runs in
# one tree read each other's half-written lists. CI and these scripts never run two at
# once in one tree; a second run of this script (or of bench.sh) in the same tree waits
# for the first. Two ctest runs started by hand in one tree collide the same way: give
# each a tree of its own (KX_TEST_BUILD_DIR).
mkdir -p "$build"
exec 9>>"$build/.kx-run.lock"
flock 9
export KX_TREE_LOCKED="$build"
stage "dependencies" bash "$root/scripts/install-deps.sh"
stage "test build" env KX_TEST_BUILD_DIR="$build" bash "$root/scripts/build-test.sh"
export LANG=C.UTF-8 LC_ALL=C.UTF-8
cd "$build"
# GUI tests start an X server of their own per process (tests/support/gui/GuiTestMain.cpp).
# A failed test does not keep the benchmarks from running: both are reported, then the
# command fails if either did.
tests=0
stage "tests" ctest --output-on-failure -j "$KX_JOBS" -LE bench || tests=$?
# Benchmarks serially so they do not measure each other; their ratio tables are printed.
benches=0
stage "benchmarks" bash "$root/scripts/bench.sh" "$build" || benches=$?
[ "$tests" -eq 0 ] || echo "== tests failed"
[ "$benches" -eq 0 ] || echo "== benchmarks failed"
[ "$tests" -eq 0 ] && [ "$benches" -eq 0 ]
