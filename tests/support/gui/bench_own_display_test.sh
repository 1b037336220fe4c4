#!/usr/bin/env bash
# A GUI bench opens its windows on an X server of its own even when DISPLAY names one,
# as a desktop terminal's does: run with DISPLAY set to a stand-in for the user's
# desktop, the bench's start shows its frame elsewhere and that desktop has no window.
# usage: bench_own_display_test.sh BENCH_DISPLAY_PROBE
set -euo pipefail
probe=$1
work=$(mktemp -d)
desktop_pid=
probe_pid=
cleanup() {
    [ -n "$probe_pid" ] && kill "$probe_pid" 2>/dev/null || true
    [ -n "$desktop_pid" ] && kill "$desktop_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
# The user's desktop: a server on a number it picks, ready once it has written it.
mkfifo "$work/number"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$work/number" 2> "$work/desktop.log" &
desktop_pid=$!
read -r -t 60 number < "$work/number" || fail "the stand-in desktop did not start"
desktop=":$number"
[ "$(xwininfo -display "$desktop" -root -children | grep -c '^ *0x')" -eq 0 ] || fail "the stand-in desktop has windows"

mkfifo "$work/in" "$work/out"
env -u KX_GUI_SHARED_DISPLAY DISPLAY="$desktop" "$probe" < "$work/in" > "$work/out" 2> "$work/probe.log" &
probe_pid=$!
exec 4> "$work/in" 5< "$work/out"
read -r -t 120 -u 5 shown || { cat "$work/probe.log" >&2; fail "the bench's frame was not shown"; }
echo "$shown"
case "$shown" in
  "shown on $desktop") fail "the bench's frame was shown on the desktop it was given ($desktop)";;
  "shown on :"*) ;;
  *) cat "$work/probe.log" >&2; fail "the bench's start said: $shown";;
esac
# The probe is connected to its own server and its frame is up: the desktop has no
# window of it (a toolkit that opened this display would have made at least its leader).
windows=$(xwininfo -display "$desktop" -root -children | grep -c '^ *0x' || true)
[ "$windows" -eq 0 ] || { xwininfo -display "$desktop" -root -children >&2; fail "the desktop has $windows windows of the bench"; }
exec 4>&-
wait "$probe_pid" || fail "the probe did not end cleanly"
probe_pid=
echo "the bench's frame was shown on a server of its own, not on $desktop"
