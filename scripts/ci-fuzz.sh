#!/usr/bin/env bash
# Fuzzes each libFuzzer target, starting from its corpus (replayed first), several
# targets at once, within a fixed time for the whole stage: KX_FUZZ_BUDGET seconds
# (default 150) shared out over the targets and the parallel jobs, each target given at
# least 10 and at most 60 seconds (KX_FUZZ_SECONDS sets one time for every target).
# The targets come from the sanitizer build (build-asan/, scripts/sanitizer-build.sh),
# brought up to date here. Anything found is saved under build-asan/crashes. A target's
# seeds are fuzz/corpus/<name>/, its dictionary (if any) fuzz/dict/<name>.dict, and its
# own limits (if any) fuzz/options/<name>.options, one libFuzzer flag a line, in place of
# the defaults (memory, time an input).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/stage.sh"
build="$root/build-asan"
export KX_JOBS="${KX_JOBS:-$(nproc)}"
stage "fuzz targets" bash "$root/scripts/sanitizer-build.sh"
mkdir -p "$build/crashes"
targets=("$build"/fuzz/fuzz_*)
budget="${KX_FUZZ_BUDGET:-150}"
seconds=$(( budget * KX_JOBS / ${#targets[@]} ))
seconds=$(( seconds < 10 ? 10 : seconds > 60 ? 60 : seconds ))
export KX_FUZZ_SECONDS="${KX_FUZZ_SECONDS:-$seconds}"
export KX_FUZZ_ROOT="$root" KX_FUZZ_BUILD="$build"
echo "fuzzing ${#targets[@]} targets for ${KX_FUZZ_SECONDS} s each, $KX_JOBS at a time"

fuzz_one() {
  bin="$1"
  name="$(basename "$bin")"; name="${name#fuzz_}"
  corpus="$KX_FUZZ_ROOT/fuzz/corpus/$name"
  work="$KX_FUZZ_BUILD/corpus-work/$name"
  log="$KX_FUZZ_BUILD/fuzz-$name.log"
  rm -rf "$work"; mkdir -p "$work"
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/ 2>/dev/null
  # A target's dictionary of format tokens, when it has one: fuzz/dict/<name>.dict.
  dict=(); [ -f "$KX_FUZZ_ROOT/fuzz/dict/$name.dict" ] && dict=(-dict="$KX_FUZZ_ROOT/fuzz/dict/$name.dict")
  # Its own limits, when it has them: later flags win over the defaults.
  limits=(); [ -f "$KX_FUZZ_ROOT/fuzz/options/$name.options" ] && mapfile -t limits < "$KX_FUZZ_ROOT/fuzz/options/$name.options"
  if "$bin" "${dict[@]}" -max_total_time="$KX_FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 "${limits[@]}" \
       -print_final_stats=0 -artifact_prefix="$KX_FUZZ_BUILD/crashes/${name}-" "$work" > "$log" 2>&1; then
    echo "fuzz $name: $(grep -oE 'Done [0-9]+ runs in [0-9]+ second' "$log" | tail -n 1)"
  else
    echo "fuzz target $name FAILED:"; tail -n 40 "$log"; return 1
  fi
}
export -f fuzz_one
fuzz_all() {
  printf '%s\n' "${targets[@]}" | xargs -P "$KX_JOBS" -I{} bash -c 'fuzz_one "$@"' _ {}
}
stage "fuzzing" fuzz_all
