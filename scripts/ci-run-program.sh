#!/usr/bin/env bash
# What a new user does first: builds the program as scripts/run.sh does
# (scripts/build-program.sh, into build/; the build checks it for the test hooks) and
# starts it once, as a user who never ran it, on an X server of its own. Fails unless
# its main window is shown and the program then ends cleanly when asked to stop.
# A screenshot of the display once the window is up is left in build/run-program.png.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/stage.sh"
program="$root/build/bin/KXManager"
title="Kestrix Manager"

if [ "${1:-}" != --on-display ]; then
  stage "program build (as the run command)" bash "$root/scripts/build-program.sh"
  stage "program start" "$root/tests/support/with-xvfb.sh" bash "$0" --on-display
  exit 0
fi

work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "-- the program's output:" >&2
  cat "$work/out" >&2 || true
  exit 1
}
# A user who never ran it: no settings, no agreements accepted, no map folder.
for d in home config data cache run; do mkdir -m 700 "$work/$d"; done
cd "$work/home"
# An X display only: a Wayland session of the caller would take the window elsewhere.
unset WAYLAND_DISPLAY
HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/run" \
  "$program" > "$work/out" 2>&1 &
pid=$!

# The id of a viewable top-level window whose title starts with the program's name.
shown_window() {
  local id
  for id in $(xwininfo -root -tree 2>/dev/null | sed -nE "s/^ +(0x[0-9a-f]+) \"${title}[^\"]*\".*/\1/p"); do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && { echo "$id"; return 0; }
  done
  return 1
}
deadline=$((SECONDS + ${KX_RUN_WAIT:-90}))
until shown_window > /dev/null; do
  kill -0 "$pid" 2>/dev/null || { wait "$pid" && status=0 || status=$?; fail "the program ended (status $status) before its window was shown"; }
  [ "$SECONDS" -lt "$deadline" ] || fail "no window titled \"$title\" was shown within ${KX_RUN_WAIT:-90} s"
  sleep 0.2
done
echo "shown:"
xwininfo -root -tree | grep -F "\"$title" || true
import -window root "$root/build/run-program.png" 2>/dev/null || echo "(no screenshot taken)"

# A stop request closes the window and ends the program, as a desktop's logout does.
kill -TERM "$pid"
deadline=$((SECONDS + 30))
while kill -0 "$pid" 2>/dev/null; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the program did not end within 30 s of a stop request"
  sleep 0.1
done
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "the program ended with status $status after a stop request"
echo "the program showed its window and ended when asked"
