#!/usr/bin/env bash
# Installs what is missing, builds, and starts Kestrix Manager: the program as it is
# installed, without the test hooks, in build/ (scripts/build-program.sh; the tests
# build in build-test/).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build-program.sh"
exec "$root/build/bin/KXManager" "$@"
