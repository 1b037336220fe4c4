#!/usr/bin/env bash
# Builds the device interface's concurrency tests with ThreadSanitizer and runs them:
# several threads on one device interface, and a disconnect racing the operations that
# take no device mutex. Any data race reported fails the run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KX_TSAN_BUILD_DIR:-$root/build-tsan}"
jobs="${KX_JOBS:-$(nproc)}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_TSAN=ON \
  -DKX_BUILD_GUI=OFF -DKX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target simtest_usb
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
"$build/tests/simtest_usb" --gtest_filter='HostConcurrency.*' --gtest_repeat="${KX_TSAN_REPEAT:-3}"
