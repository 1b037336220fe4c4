#!/usr/bin/env bash
# Builds the program as it is installed, without the test hooks, in build/: what
# scripts/run.sh starts, and what CI builds and starts once (scripts/ci-run-program.sh).
# The build trees and their flags: the table at the top of CMakeLists.txt.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# Options named outright: a folder configured before keeps what it was given.
KX_BUILD_DIR="$root/build" KX_BUILD_TYPE=RelWithDebInfo bash "$root/scripts/build.sh" \
  -DKX_TEST_BUILD=OFF -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCH=OFF -DKX_BUILD_GUI=ON
