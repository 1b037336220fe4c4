#!/usr/bin/env bash
# Builds the device tests that run threads with ThreadSanitizer and runs them: several
# threads on one device interface, a disconnect racing the operations that take no
# device mutex, readers of the connection's snapshot while getInfo publishes, tasks
# ended from another thread, and the simulator's socket with its notifier. Any data
# race reported fails the run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KX_TSAN_BUILD_DIR:-$root/build-tsan}"
jobs="${KX_JOBS:-$(nproc)}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_TSAN=ON \
  -DKX_BUILD_GUI=OFF -DKX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target simtest_usb simtest_kestrix_manager_device kxsim
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
repeat="${KX_TSAN_REPEAT:-3}"
"$build/tests/simtest_usb" --gtest_filter='HostConcurrency.*' --gtest_repeat="$repeat"
# The simulator's socket server and its notifier (the long program round trip aside).
"$build/tests/simtest_usb" --gtest_filter='SimSocket*:-SimSocket.TheProgramWorksAgainstTheServedDevice'
# Every test of the connection and its tasks: getInfo's snapshot, task cancels.
"$build/tests/simtest_kestrix_manager_device" --gtest_filter='KXConnectionSim.*:KXTasksSim.*:UsbArrivalSim.*'
"$build/tests/simtest_kestrix_manager_device" --gtest_filter='KXConnectionSim.ReadersSee*' --gtest_repeat="$repeat"
