#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, replays each corpus, then fuzzes
# each target for a bounded time. Anything found is saved under build-fuzz/crashes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"
seconds="${KX_FUZZ_SECONDS:-30}"
CC=clang-14 CXX=clang++-14 KX_BUILD_DIR="$build" KX_BUILD_TYPE=RelWithDebInfo \
  bash "$root/scripts/build.sh" -DKX_LIBFUZZER=ON -DKX_BUILD_GUI=OFF -DKX_BUILD_BENCH=OFF -DKX_BUILD_TESTS=OFF
mkdir -p "$build/crashes"
status=0
for bin in "$build"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name="$(basename "$bin")"; name="${name#fuzz_}"
  corpus="$root/fuzz/corpus/$name"
  work="$build/corpus-work/$name"
  mkdir -p "$work"
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  echo "== fuzz $name: ${seconds}s"
  if ! "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
        -artifact_prefix="$build/crashes/${name}-" "$work" > "$build/fuzz-$name.log" 2>&1; then
    echo "fuzz target $name failed:"; tail -n 40 "$build/fuzz-$name.log"; status=1
  else
    grep -E "Done [0-9]+ runs" "$build/fuzz-$name.log" | tail -n 1 || true
  fi
done
exit $status
