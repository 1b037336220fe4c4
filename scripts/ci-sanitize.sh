#!/usr/bin/env bash
# Builds the non-GUI tests with AddressSanitizer and UndefinedBehaviorSanitizer (clang,
# build-asan/, scripts/sanitizer-build.sh) and runs them. The same build makes the
# libFuzzer targets that scripts/ci-fuzz.sh runs: the code is compiled once for both.
# With --build-only it only builds (.ci/run builds beside the test command's tests).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/stage.sh"
build="$root/build-asan"
export KX_JOBS="${KX_JOBS:-$(nproc)}"
stage "sanitizer build" bash "$root/scripts/sanitizer-build.sh"
# The program closed while a box is open: a window destroyed with a dialog still inside
# its own loop frees memory that only AddressSanitizer reports for certain. The same
# compiler and flags with the window library and the one GUI test program that holds
# these tests, in a folder of their own; the libraries below the window code compile
# alike, so the compiler cache serves them.
gui_build="$root/build-asan-gui"
stage "sanitizer GUI build" env KX_SANITIZER_BUILD_DIR="$gui_build" \
  KX_TARGETS="guitest_kestrix_manager_backup kxsim" bash "$root/scripts/sanitizer-build.sh" -DKX_BUILD_GUI=ON
[ "${1:-}" != --build-only ] || exit 0

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LANG=C.UTF-8 LC_ALL=C.UTF-8
cd "$build"
stage "sanitizer tests" ctest --output-on-failure -j "$KX_JOBS" -LE "bench|gui"
# The toolkit's and GTK's own allocations that live until exit are not this program's
# leaks.
stage "sanitizer GUI tests" env ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
  "$gui_build/tests/guitest_kestrix_manager_backup" \
  --gtest_filter='Backup/WithTheBoxOpen.*:Backup/JustBeforeABox.*'
