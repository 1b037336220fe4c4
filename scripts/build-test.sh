#!/usr/bin/env bash
# Builds the test tree in build-test/ (or $KX_TEST_BUILD_DIR): the program with its test
# hooks, the simulator and its tools, every test and benchmark. scripts/test.sh builds
# with it, and so does anyone who wants the simulator or a test program, so the tree is
# never rebuilt with other options. Extra arguments go to cmake; $KX_TARGETS builds only
# those targets. The build trees and their flags: the table at the top of CMakeLists.txt.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# Options named outright: a folder configured before keeps what it was given.
# The program's type, RelWithDebInfo, as in build/: the compiler cache makes the program
# once for both trees.
KX_BUILD_DIR="${KX_TEST_BUILD_DIR:-$root/build-test}" KX_BUILD_TYPE=RelWithDebInfo bash "$root/scripts/build.sh" \
  -DKX_TEST_BUILD=ON -DKX_BUILD_TESTS=ON -DKX_BUILD_BENCH=ON -DKX_BUILD_GUI=ON "$@"
