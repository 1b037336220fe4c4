#!/usr/bin/env bash
# Installs what is missing, builds, and starts Kestrix Manager.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
KX_BUILD_DIR="$root/build" bash "$root/scripts/build.sh" -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCH=OFF
exec "$root/build/bin/KXManager" "$@"
