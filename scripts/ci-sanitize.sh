#!/usr/bin/env bash
# Builds the non-GUI tests with AddressSanitizer and UndefinedBehaviorSanitizer and runs them;
# then, apart, the one GUI test program that closes the program with its boxes open.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-asan"
KX_BUILD_DIR="$build" KX_BUILD_TYPE=Debug bash "$root/scripts/build.sh" \
  -DKX_SANITIZE=ON -DKX_BUILD_GUI=OFF -DKX_BUILD_BENCH=OFF
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LANG=C.UTF-8 LC_ALL=C.UTF-8
cd "$build"
ctest --output-on-failure -j "${KX_JOBS:-$(nproc)}" -LE "bench|gui"

# ---- The program closed while a box is open, under the sanitizers ----
# A destroyed window's dialog that is still inside its own loop is a free of stack
# memory, which only AddressSanitizer reports for certain. Only the window library and
# the one GUI test program that holds these tests are built, in a folder of their own
# (the toolkit's flags reach every target of a GUI build). The toolkit's and GTK's own
# allocations that live until exit are not this program's leaks.
gui_build="$root/build-asan-gui"
KX_BUILD_DIR="$gui_build" KX_BUILD_TYPE=Debug KX_BUILD_TARGETS="guitest_kestrix_manager_backup kxsim" \
  bash "$root/scripts/build.sh" -DKX_SANITIZE=ON -DKX_BUILD_GUI=ON -DKX_BUILD_BENCH=OFF -DKX_TEST_BUILD=ON
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 "$gui_build/tests/guitest_kestrix_manager_backup"
