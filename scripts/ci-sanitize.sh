#!/usr/bin/env bash
# Builds the non-GUI tests with AddressSanitizer and UndefinedBehaviorSanitizer and runs them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-asan"
KX_BUILD_DIR="$build" KX_BUILD_TYPE=Debug bash "$root/scripts/build.sh" \
  -DKX_SANITIZE=ON -DKX_BUILD_GUI=OFF -DKX_BUILD_BENCH=OFF
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LANG=C.UTF-8 LC_ALL=C.UTF-8
cd "$build"
ctest --output-on-failure -j "${KX_JOBS:-$(nproc)}" -LE "bench|gui"
