#!/usr/bin/env bash
# Installs what is missing, builds, and starts Kestrix Manager: the program as it is
# installed, without the test hooks, in build/ (scripts/build-program.sh; the tests
# build in build-test/). A second start of an unchanged tree asks apt nothing, does not
# configure again and finds nothing to build; each step says how long it took.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
now() { date +%s%N; }
began=$(now)
# Runs a step and prints its wall time in seconds.
timed() {
  local name=$1 start
  shift
  start=$(now)
  "$@"
  awk -v n="$name" -v d="$(( $(now) - start ))" 'BEGIN { printf "run: %s: %.1f s\n", n, d / 1e9 }' >&2
}
timed "dependencies" bash "$root/scripts/install-deps.sh"
timed "build" bash "$root/scripts/build-program.sh"
awk -v d="$(( $(now) - began ))" 'BEGIN { printf "run: starting Kestrix Manager, %.1f s after the run command began\n", d / 1e9 }' >&2
exec "$root/build/bin/KXManager" "$@"
