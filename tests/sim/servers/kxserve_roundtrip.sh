#!/usr/bin/env bash
# kxserve as its own process, driven by kxhttp as a newcomer would: a web API session
# (challenge, the simulated device's answer, token, update check) and a static fetch
# whose bytes match the digest the version file lists; without the test CA the same
# fetch is refused. No private key stays on disk while it serves, and nothing of its
# certificates after it stops (SIGTERM or Ctrl+C). Started on fixed ports with a
# settings file, it points the program's settings at itself and keeps the file's other
# lines.
# usage: kxserve_roundtrip.sh KXSERVE KXHTTP
set -euo pipefail
kxserve=$1
kxhttp=$2

work=$(mktemp -d)
serve_pid=""
cleanup() {
    if [ -n "$serve_pid" ]; then
        kill "$serve_pid" 2>/dev/null || true
        wait "$serve_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Starts kxserve with its arguments, its output in $work/serve.log, and waits until it
# says it serves or has stopped. The previous server's log is emptied first, here: the
# started shell empties it only once it runs, and until then the wait would read the
# previous server's lines.
start_serve() {
    : > "$work/serve.log"
    "$kxserve" "$@" > "$work/serve.log" 2>&1 &
    serve_pid=$!
    until grep -q "test CA" "$work/serve.log"; do
        kill -0 "$serve_pid" 2>/dev/null || fail "kxserve stopped: $(cat "$work/serve.log")"
        sleep 0.05
    done
}
# Stops it with a signal; its certificates go with it.
stop_serve() {
    kill -"$1" "$serve_pid"
    wait "$serve_pid" 2>/dev/null || true
    serve_pid=""
    [ ! -e "$work/serve/certs" ] || fail "certificates left after SIG$1: $(ls -A "$work/serve/certs")"
}

start_serve --folder "$work/serve" --seconds 120
keys=$(find "$work/serve" -name '*.key')
[ -z "$keys" ] || fail "private keys on disk while serving: $keys"
api=$(awk '/fake web API /{print $NF}' "$work/serve.log")
base=$(awk '/firmware base/{print $NF}' "$work/serve.log")
ca=$(awk '/test CA/{print $NF}' "$work/serve.log")
case "$api$base" in *127.0.0.1*) ;; *) fail "not on 127.0.0.1: $api $base" ;; esac

export KX_TEST_CA_FILE="$ca"
"$kxhttp" session "$api" > "$work/session.txt" || fail "session: $(cat "$work/session.txt")"
grep -q '^202 {"token":"' "$work/session.txt" || fail "no token: $(cat "$work/session.txt")"
# The query names no firmware version, so the tree's newest is offered.
grep -q '^200 {"update_available":true,"version":"1.5.0.0-12000"' "$work/session.txt" || fail "no update check"
grep -q '^401 ' "$work/session.txt" || fail "check without a token was not refused"

"$kxhttp" get "${base}KX-XAA-007/version_v3.txt" > "$work/version.txt" 2>/dev/null || fail "version file"
version=$(head -n 1 "$work/version.txt")
listed=$(awk '$2 == "kx-app.img" {print $1}' "$work/version.txt")
[ -n "$listed" ] || fail "kx-app.img not listed"
"$kxhttp" get "${base}KX-XAA-007/$version/kx-app.img" "$work/kx-app.img" 2>/dev/null || fail "image"
[ "$(md5sum < "$work/kx-app.img" | cut -d' ' -f1)" = "$listed" ] || fail "image digest differs"
"$kxhttp" head "${base}KX-XAA-007/$version/kx-app.img" | grep -q "status 200, length $(stat -c %s "$work/kx-app.img")" \
    || fail "head length"

unset KX_TEST_CA_FILE
if "$kxhttp" get "${base}KX-XAA-007/version_v3.txt" > /dev/null 2> "$work/refused.txt"; then
    fail "fetched without trusting the test CA"
fi
grep -q "secure connection failed" "$work/refused.txt" || fail "unclear refusal: $(cat "$work/refused.txt")"
grep -q "webapi PATCH /api/v1/kestrixs -> 202" "$work/serve.log" || fail "request log"
stop_serve TERM

# Fixed ports and the program's settings file: the hosts set, the other lines kept.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
settings="$work/data/KXManager/KXMSettings.cfg"
mkdir -p "$(dirname "$settings")"
printf '[KXM]\nWidth=640\n[Product]\nWebApiHost=old.example:1\nMapKey=kept\n[Updates]\nCurrentLicenseMD5=abc\n' > "$settings"
start_serve --folder "$work/serve" --seconds 120 --port "$port" --settings "$settings" --static-only
grep -q "static update       https://127.0.0.1:$port/$" "$work/serve.log" || fail "not on port $port: $(cat "$work/serve.log")"
expected="[KXM]
Width=640
[Product]
MapKey=kept
WebApiHost=127.0.0.1:$port
StaticUpdateHost=127.0.0.1:$port
StaticDownloadHost=127.0.0.1:$port
ReleaseNotesHost=127.0.0.1:$port
[Updates]
CurrentLicenseMD5=abc"
[ "$(cat "$settings")" = "$expected" ] || fail "settings file: $(cat "$settings")"
[ "$(stat -c %a "$settings")" = 600 ] || fail "settings file mode $(stat -c %a "$settings")"
export KX_TEST_CA_FILE="$work/serve/certs/ca.pem"
"$kxhttp" head "https://127.0.0.1:$port/Update/KestrixManager/version_win.txt" | grep -q "status 200" \
    || fail "static server on the fixed port"
# No web API beside it: its requests get the static server's 404.
"$kxhttp" api GET "https://127.0.0.1:$port" api/v1/challenge | grep -q "^404" || fail "web API served with --static-only"
# A second kxserve on the same port, or from the same folder, is refused and leaves the
# first one's certificates alone: every connection still reaches the first one.
if "$kxserve" --folder "$work/other" --seconds 5 --port "$port" --static-only > "$work/second.log" 2>&1; then
    fail "a second kxserve served on port $port beside the first"
fi
grep -q "port $port on 127.0.0.1 is taken" "$work/second.log" || fail "unclear refusal: $(cat "$work/second.log")"
if "$kxserve" --folder "$work/serve" --seconds 5 --static-only > "$work/same.log" 2>&1; then
    fail "a second kxserve served from the first one's folder"
fi
grep -q "another kxserve serves from" "$work/same.log" || fail "unclear refusal: $(cat "$work/same.log")"
for _ in $(seq 1 12); do
    "$kxhttp" head "https://127.0.0.1:$port/Update/KestrixManager/version_win.txt" | grep -q "status 200" \
        || fail "a connection did not reach the first kxserve with its certificate"
done
stop_serve INT
echo "kxserve round trip ok"
