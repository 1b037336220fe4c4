#!/usr/bin/env bash
# Builds the device tests that run threads with ThreadSanitizer and runs them: several
# threads on one device interface, a disconnect racing the operations that take no
# device mutex, readers of the connection's snapshot while getInfo publishes, tasks
# ended from another thread, the simulator's socket with its notifier, and workers
# asking the user their questions through the GUI thread (a small GUI test program
# with only the code it drives). Any data race reported fails the run. Only the
# targets it runs are built; with --build-only, nothing is run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/stage.sh"
build="${KX_TSAN_BUILD_DIR:-$root/build-tsan}"
export KX_JOBS="${KX_JOBS:-$(nproc)}"
# The code under test -O1 with reduced debug information: reports name their lines (a
# test's own code stays -O0; the table at the top of CMakeLists.txt).
stage "thread sanitizer build" env KX_BUILD_DIR="$build" KX_BUILD_TYPE=Debug \
  KX_TARGETS="simtest_usb simtest_kestrix_manager_device kxsim guitest_worker_questions test_worker_slot" \
  bash "$root/scripts/build.sh" -DKX_TSAN=ON -DKX_TEST_BUILD=ON -DKX_BUILD_TESTS=ON \
  -DKX_BUILD_GUI=ON -DKX_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"
[ "${1:-}" != --build-only ] || exit 0
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
repeat="${KX_TSAN_REPEAT:-3}"
tsan_tests() {
  "$build/tests/simtest_usb" --gtest_filter='HostConcurrency.*' --gtest_repeat="$repeat"
  # The simulator's socket server and its notifier (the long program round trip aside).
  "$build/tests/simtest_usb" --gtest_filter='SimSocket*:-SimSocket.TheProgramWorksAgainstTheServedDevice'
  # Every test of the connection and its tasks: getInfo's snapshot, task cancels.
  "$build/tests/simtest_kestrix_manager_device" --gtest_filter='KXConnectionSim.*:KXTasksSim.*:UsbArrivalSim.*'
  "$build/tests/simtest_kestrix_manager_device" --gtest_filter='KXConnectionSim.ReadersSee*' --gtest_repeat="$repeat"
  # The toolkit and GTK are not built with the sanitizer: only this program's code and
  # the toolkit's inline code compiled into it are watched.
  "$root/tests/support/with-xvfb.sh" "$build/tests/guitest_worker_questions"
  # The one worker path: requests, end notices and the threads' reaping.
  "$build/tests/test_worker_slot" --gtest_repeat="$repeat"
}
stage "thread sanitizer tests" tsan_tests
