#!/usr/bin/env bash
# Installs what is missing, builds, and starts Kestrix Manager: the program as it is
# installed, without the test hooks, in build/ (the tests build in build-test/).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
# Options named outright: a folder configured before keeps what it was given.
KX_BUILD_DIR="$root/build" bash "$root/scripts/build.sh" \
  -DKX_TEST_BUILD=OFF -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCH=OFF -DKX_BUILD_GUI=ON
exec "$root/build/bin/KXManager" "$@"
