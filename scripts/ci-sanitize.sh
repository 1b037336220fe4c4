#!/usr/bin/env bash
# Builds the non-GUI tests with AddressSanitizer and UndefinedBehaviorSanitizer (clang,
# build-asan/, scripts/sanitizer-build.sh) and runs them. The same build makes the
# libFuzzer targets that scripts/ci-fuzz.sh runs: the code is compiled once for both.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/stage.sh"
build="$root/build-asan"
export KX_JOBS="${KX_JOBS:-$(nproc)}"
stage "sanitizer build" bash "$root/scripts/sanitizer-build.sh"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LANG=C.UTF-8 LC_ALL=C.UTF-8
cd "$build"
stage "sanitizer tests" ctest --output-on-failure -j "$KX_JOBS" -LE "bench|gui"
