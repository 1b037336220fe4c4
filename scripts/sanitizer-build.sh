#!/usr/bin/env bash
# Builds (or brings up to date) the clang tree with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/: the non-GUI tests and the libFuzzer targets
# from one compile of the code (scripts/ci-sanitize.sh runs the tests, scripts/ci-fuzz.sh
# the fuzzers). The code under test is -O1 with line tables: reports name their lines,
# and the fuzzers run at a useful speed; a test's own code stays -O0, as in every tree
# (the table at the top of CMakeLists.txt). KX_SANITIZER_BUILD_DIR names another folder;
# extra arguments go to cmake.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
CC=clang-14 CXX=clang++-14 KX_BUILD_DIR="${KX_SANITIZER_BUILD_DIR:-$root/build-asan}" KX_BUILD_TYPE=Debug \
  bash "$root/scripts/build.sh" \
  -DKX_TEST_BUILD=ON -DKX_BUILD_TESTS=ON -DKX_BUILD_GUI=OFF -DKX_BUILD_BENCH=OFF \
  -DKX_SANITIZE=ON -DKX_LIBFUZZER=ON \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" "$@"
