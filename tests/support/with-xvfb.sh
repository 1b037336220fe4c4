#!/usr/bin/env bash
# Runs a command on an X server of its own (the program's start in CI). The GUI test
# programs start theirs themselves (tests/support/gui/GuiTestMain.cpp).
# Xvfb picks a free display itself and reports it (-displayfd), so starts are quick.
set -u
dir=$(mktemp -d)
trap 'kill "$xpid" 2>/dev/null; wait "$xpid" 2>/dev/null; rm -rf "$dir"' EXIT
# Its output never goes to the test's: a server left behind would keep ctest waiting.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" >/dev/null 2>"$dir/xvfb.log" &
xpid=$!
for _ in $(seq 1 200); do
  [ -s "$dir/display" ] && break
  kill -0 "$xpid" 2>/dev/null || { cat "$dir/xvfb.log" >&2; exit 1; }
  sleep 0.02
done
[ -s "$dir/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$dir/display")"
"$@"
