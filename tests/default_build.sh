#!/usr/bin/env bash
# The default configuration is the one that gets installed: it has no test hooks (the
# option is off, no compile command defines it, the tests are not built) and it checks
# the program it builds for them.
# usage: default_build.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
cmake -S "$source_dir" -B "$work" > "$work.log" 2>&1 || { cat "$work.log"; rm -f "$work.log"; fail "configure"; }
rm -f "$work.log"
grep -q '^KX_TEST_BUILD:BOOL=OFF$' "$work/CMakeCache.txt" || fail "the test hooks are on by default"
grep -q '^KX_BUILD_TESTS:BOOL=OFF$' "$work/CMakeCache.txt" || fail "the tests are built by default"
if grep -q 'KX_TEST_BUILD' "$work/compile_commands.json"; then fail "a compile command defines KX_TEST_BUILD"; fi
grep -rqs --include='*.make' --include='*.ninja' 'check-no-test-hooks' "$work" \
    || fail "the program is not checked for the test hooks"
echo "default build: no test hooks"
