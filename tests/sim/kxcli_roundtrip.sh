#!/usr/bin/env bash
# kxcli against the simulated Kestrix process: information, listing, a file sent and
# fetched back byte for byte, deleted; and a task on a simulated device in process.
# Then kxsim's default socket folder: made by a run, it goes at exit once the socket is
# gone; one that was there before the run, or holds something else, stays.
# usage: kxcli_roundtrip.sh KXSIM KXCLI
set -euo pipefail
kxsim=$1
kxcli=$2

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

# Waits until the simulator ($sim_pid) has opened the socket $1; $2 its output. The
# bound is one only a simulator that never comes up reaches, even on a busy machine.
await_socket() {
    for _ in $(seq 1 1200); do
        [ -S "$1" ] && return 0
        kill -0 "$sim_pid" 2>/dev/null || fail "kxsim stopped: $(cat "$2")"
        sleep 0.05
    done
    fail "kxsim did not open its socket $1: $(cat "$2")"
}

mkdir -p "$work/files/maps"
# A file whose name holds control bytes (an escape sequence that retitles a terminal).
printf 'x' > "$work/files/maps/$(printf 'evil\033]0;title\007name.ptm')"
socket="$work/kx.sock"
"$kxsim" --profile v3 --files "$work/files" --socket "$socket" > "$work/sim.log" 2>&1 &
sim_pid=$!
await_socket "$socket" "$work/sim.log"
export KX_SIM_SOCKET="$socket"
# The simulator process runs no tasks: the maps-in-use task gives up quickly.
cli() { "$kxcli" --task-idle-ms 300 "$@"; }

# Information.
cli info > "$work/info.txt" || fail "info"
grep -q "^Vehicle Name: " "$work/info.txt" || fail "no vehicle line: $(cat "$work/info.txt")"
grep -q "^generation: V3$" "$work/info.txt" || fail "generation: $(cat "$work/info.txt")"

# A file of every byte value and an odd length, there and back.
head -c 70001 /dev/urandom > "$work/sent.ptm"
printf '\000\001\377\r\n' >> "$work/sent.ptm"
cli put "$work/sent.ptm" maps/roundtrip.ptm || fail "put"
cli ls maps > "$work/ls.txt" || fail "ls"
grep -q " roundtrip.ptm$" "$work/ls.txt" || fail "listing lacks the file: $(cat "$work/ls.txt")"
cli get maps/roundtrip.ptm "$work/fetched.ptm" || fail "get"
cmp "$work/sent.ptm" "$work/fetched.ptm" || fail "fetched file differs"
cmp "$work/sent.ptm" "$work/files/maps/roundtrip.ptm" || fail "device copy differs"

# A name the device gives with control bytes reaches the terminal escaped.
cli ls maps > "$work/ls-odd.txt" || fail "ls of an odd name"
grep -qF ' evil\x1B]0;title\x07name.ptm' "$work/ls-odd.txt" || fail "odd name: $(od -c "$work/ls-odd.txt")"
if grep -q "$(printf '\033')" "$work/ls-odd.txt"; then fail "a control byte reached the terminal"; fi

cli rm maps/roundtrip.ptm || fail "rm"
cli ls maps > "$work/ls2.txt" || fail "ls after rm"
if grep -q " roundtrip.ptm$" "$work/ls2.txt"; then fail "file still listed"; fi
if cli get maps/roundtrip.ptm "$work/again.ptm" 2>/dev/null; then fail "deleted file fetched"; fi

# A device whose settings cannot be read: info says so and fails, and prints nothing
# that would pass for the device's own (fields never read hold defaults).
kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true
"$kxsim" --profile v3 --socket "$socket" --set settings-available=false > "$work/sim2.log" 2>&1 &
sim_pid=$!
await_socket "$socket" "$work/sim2.log"
cli info > "$work/info2.txt" 2> "$work/info2.err" && fail "info exits 0 on an unreadable device"
grep -q "could not be read" "$work/info2.err" || fail "no message: $(cat "$work/info2.err")"
[ ! -s "$work/info2.txt" ] || fail "info printed past its error: $(cat "$work/info2.txt")"

# A task with its output, on a simulated device inside kxcli.
unset KX_SIM_SOCKET
"$kxcli" --sim v3 task "show_cur no_comms" > "$work/task.txt" || fail "task"
grep -q "^reflash=maps/" "$work/task.txt" || fail "task output: $(cat "$work/task.txt")"
"$kxcli" --sim v3 task "expose_user" ls dump > "$work/expose.txt" || fail "expose task"
grep -q "question: UI_INFO_EXPOSE_USER_SUCCESS -> ok" "$work/expose.txt" || fail "expose: $(cat "$work/expose.txt")"
grep -q " ecu_backup.rom$" "$work/expose.txt" || fail "no backup listed: $(cat "$work/expose.txt")"
echo "kxcli round trip: ok"

# kxsim on its default socket in $1 until it is up, then stopped as Ctrl+C does; the
# rest: its environment. $while_serving runs while it serves.
while_serving=":"
run_and_stop() {
    local folder=$1
    shift
    env -u XDG_RUNTIME_DIR "$@" "$kxsim" --profile v3 > "$work/sim3.log" 2>&1 &
    sim_pid=$!
    await_socket "$folder/kestrix.sock" "$work/sim3.log"
    $while_serving
    kill -INT "$sim_pid"
    wait "$sim_pid" || fail "kxsim ended with a failure: $(cat "$work/sim3.log")"
    sim_pid=""
    [ ! -e "$folder/kestrix.sock" ] || fail "the socket stayed"
}
kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true
sim_pid=""
uid=$(id -u)
mkdir -p "$work/tmp" "$work/run"
# Under the temp folder and under XDG_RUNTIME_DIR, the folder this run made goes.
run_and_stop "$work/tmp/kxsim-$uid" TMPDIR="$work/tmp"
[ ! -e "$work/tmp/kxsim-$uid" ] || fail "the temp folder's kxsim-$uid stayed"
run_and_stop "$work/run/kxsim" XDG_RUNTIME_DIR="$work/run"
[ ! -e "$work/run/kxsim" ] || fail "\$XDG_RUNTIME_DIR/kxsim stayed"
# A folder that was there before stays, and so does one another process put a file in.
mkdir -m 700 "$work/tmp/kxsim-$uid"
run_and_stop "$work/tmp/kxsim-$uid" TMPDIR="$work/tmp"
[ -d "$work/tmp/kxsim-$uid" ] || fail "a folder made before the run was removed"
rmdir "$work/tmp/kxsim-$uid"
while_serving="touch $work/tmp/kxsim-$uid/other.sock"
run_and_stop "$work/tmp/kxsim-$uid" TMPDIR="$work/tmp"
[ -e "$work/tmp/kxsim-$uid/other.sock" ] || fail "a folder holding another file was removed"
echo "kxsim runtime folder: ok"
