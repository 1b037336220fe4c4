#!/usr/bin/env bash
# Builds the non-GUI tests with AddressSanitizer and UndefinedBehaviorSanitizer (clang)
# and runs them. The same build, in build-asan/, makes the libFuzzer targets that
# scripts/ci-fuzz.sh runs: the code is compiled once for both.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/stage.sh"
build="$root/build-asan"
export KX_JOBS="${KX_JOBS:-$(nproc)}"
# -O1 with line tables: reports name their lines, and the fuzzers run at a useful speed.
stage "sanitizer build" env CC=clang-14 CXX=clang++-14 KX_BUILD_DIR="$build" KX_BUILD_TYPE=Debug \
  bash "$root/scripts/build.sh" \
  -DKX_TEST_BUILD=ON -DKX_BUILD_TESTS=ON -DKX_BUILD_GUI=OFF -DKX_BUILD_BENCH=OFF \
  -DKX_SANITIZE=ON -DKX_LIBFUZZER=ON \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LANG=C.UTF-8 LC_ALL=C.UTF-8
cd "$build"
stage "sanitizer tests" ctest --output-on-failure -j "$KX_JOBS" -LE "bench|gui"
