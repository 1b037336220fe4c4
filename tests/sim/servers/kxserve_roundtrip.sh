#!/usr/bin/env bash
# kxserve as its own process, driven by kxhttp as a newcomer would: a web API session
# (challenge, the simulated device's answer, token, update check) and a static fetch
# whose bytes match the digest the version file lists; without the test CA the same
# fetch is refused.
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

"$kxserve" --folder "$work/serve" --seconds 120 > "$work/serve.log" 2>&1 &
serve_pid=$!
for _ in $(seq 1 200); do
    grep -q "test CA" "$work/serve.log" 2>/dev/null && break
    kill -0 "$serve_pid" 2>/dev/null || fail "kxserve stopped: $(cat "$work/serve.log")"
    sleep 0.05
done
grep -q "test CA" "$work/serve.log" || fail "kxserve did not start"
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
echo "kxserve round trip ok"
