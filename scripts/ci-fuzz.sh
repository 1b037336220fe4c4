#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, then fuzzes each target for a bounded
# time starting from its corpus (replayed first), several targets at once. Anything
# found is saved under build-fuzz/crashes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"
export KX_FUZZ_SECONDS="${KX_FUZZ_SECONDS:-30}"
CC=clang-14 CXX=clang++-14 KX_BUILD_DIR="$build" KX_BUILD_TYPE=RelWithDebInfo \
  bash "$root/scripts/build.sh" -DKX_LIBFUZZER=ON -DKX_BUILD_GUI=OFF -DKX_BUILD_BENCH=OFF -DKX_BUILD_TESTS=OFF
mkdir -p "$build/crashes"
export KX_FUZZ_ROOT="$root" KX_FUZZ_BUILD="$build"

fuzz_one() {
  bin="$1"
  name="$(basename "$bin")"; name="${name#fuzz_}"
  corpus="$KX_FUZZ_ROOT/fuzz/corpus/$name"
  work="$KX_FUZZ_BUILD/corpus-work/$name"
  log="$KX_FUZZ_BUILD/fuzz-$name.log"
  rm -rf "$work"; mkdir -p "$work"
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/ 2>/dev/null
  if "$bin" -max_total_time="$KX_FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=0 -artifact_prefix="$KX_FUZZ_BUILD/crashes/${name}-" "$work" > "$log" 2>&1; then
    echo "fuzz $name: $(grep -oE 'Done [0-9]+ runs in [0-9]+ second' "$log" | tail -n 1)"
  else
    echo "fuzz target $name FAILED:"; tail -n 40 "$log"; return 1
  fi
}
export -f fuzz_one
ls "$build"/fuzz/fuzz_* | xargs -P "${KX_JOBS:-$(nproc)}" -I{} bash -c 'fuzz_one "$@"' _ {}
