#!/usr/bin/env bash
# kxsim's default socket folder: made by this run, it goes at exit once the socket is
# gone; one that was there before the run, or holds something else, stays.
# usage: kxsim_runtime_folder.sh KXSIM
set -euo pipefail
kxsim=$1

work=$(mktemp -d)
sim_pid=""
cleanup() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Runs kxsim on its default socket until it is up, then stops it as Ctrl+C does.
# $1: the folder the socket should appear in; the rest: the environment.
run_and_stop() {
    local folder=$1
    shift
    env -u XDG_RUNTIME_DIR "$@" "$kxsim" --profile v3 > "$work/sim.log" 2>&1 &
    sim_pid=$!
    for _ in $(seq 1 200); do
        [ -S "$folder/kestrix.sock" ] && break
        kill -0 "$sim_pid" 2>/dev/null || fail "kxsim stopped: $(cat "$work/sim.log")"
        sleep 0.05
    done
    [ -S "$folder/kestrix.sock" ] || fail "no socket in $folder: $(cat "$work/sim.log")"
    $while_serving
    kill -INT "$sim_pid"
    wait "$sim_pid" || fail "kxsim ended with a failure: $(cat "$work/sim.log")"
    sim_pid=""
    [ ! -e "$folder/kestrix.sock" ] || fail "the socket stayed"
}

uid=$(id -u)
while_serving=":"
mkdir -p "$work/tmp" "$work/run"

# Under the temp folder and under XDG_RUNTIME_DIR, the folder this run made goes.
run_and_stop "$work/tmp/kxsim-$uid" TMPDIR="$work/tmp"
[ ! -e "$work/tmp/kxsim-$uid" ] || fail "the temp folder's kxsim-$uid stayed"
run_and_stop "$work/run/kxsim" XDG_RUNTIME_DIR="$work/run"
[ ! -e "$work/run/kxsim" ] || fail "\$XDG_RUNTIME_DIR/kxsim stayed"

# A folder that was there before stays, and so does one that holds something else.
mkdir -m 700 "$work/tmp/kxsim-$uid"
run_and_stop "$work/tmp/kxsim-$uid" TMPDIR="$work/tmp"
[ -d "$work/tmp/kxsim-$uid" ] || fail "a folder made before the run was removed"
rmdir "$work/tmp/kxsim-$uid"
# Something of another process appears in the folder while this run serves.
while_serving="touch $work/tmp/kxsim-$uid/other.sock"
run_and_stop "$work/tmp/kxsim-$uid" TMPDIR="$work/tmp"
[ -e "$work/tmp/kxsim-$uid/other.sock" ] || fail "a folder holding another file was removed"
echo "kxsim runtime folder: ok"
