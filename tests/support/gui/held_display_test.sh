#!/usr/bin/env bash
# The GUI harness starts an X server of its own when another server holds the display
# number its server picks, and the first number it tries next: a stand-in for Xvfb
# refuses those as a server whose number is taken does, and a GUI test program still
# runs its test on a server of its own.
# usage: held_display_test.sh GUI_TEST_PROGRAM TEST_FILTER
set -euo pipefail
program=$1
filter=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
cat > "$work/Xvfb" <<EOF
#!/usr/bin/env bash
case "\${1:-}" in
  :*)
    if mkdir "$work/held" 2>/dev/null; then
      echo "Server is already active for display \${1#:}" >&2
      exit 1
    fi
    echo "\$1" > "$work/started";;
  *)
    echo "Server is already active for display 0" >&2
    exit 1;;
esac
exec Xvfb "\$@"
EOF
chmod +x "$work/Xvfb"
env -u DISPLAY KX_GUI_XVFB="$work/Xvfb" "$program" --gtest_filter="$filter" > "$work/out" 2>&1 || {
    cat "$work/out" >&2
    fail "the test program did not run its test when the display numbers were held"
}
grep -q '\[  PASSED  \] 1 test' "$work/out" || { cat "$work/out" >&2; fail "the test did not run"; }
[ -d "$work/held" ] && [ -s "$work/started" ] || fail "the server did not start on a number of its own"
echo "the GUI harness started its server on $(cat "$work/started") after two numbers were held"
