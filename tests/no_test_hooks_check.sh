#!/usr/bin/env bash
# scripts/check-no-test-hooks.sh tells a program that reads the test hooks' variables
# from one whose debug information merely names them: small programs built with the
# program's own header, optimised and with debug information as the default build is.
# usage: no_test_hooks_check.sh SOURCE_DIR C++_COMPILER
set -euo pipefail
source_dir=$1
cxx=$2
check="$source_dir/scripts/check-no-test-hooks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
build() {  # build NAME BODY: a program whose main is BODY
    printf '#include <cstdio>\n#include <cstdlib>\n#include "usb/SimSocketProtocol.h"\nint main() { %s }\n' "$2" \
        > "$work/$1.cpp"
    "$cxx" -std=c++17 -O2 -g -I "$source_dir" "$work/$1.cpp" -o "$work/$1"
}
build reads_socket 'const char* s = std::getenv(usb::simsocket::kSocketEnv); std::puts(s ? s : "-");'
build reads_ca 'const char* s = std::getenv("KX_TEST_CA_FILE"); std::puts(s ? s : "-");'
# What the program's default build has: the header's names in the debug information
# (GCC writes the header's constants there, clang only those used), no code that reads
# them; and the names put in a debug section outright, whatever the compiler does.
build names_only 'std::printf("%zu\n", usb::simsocket::kMaxMessage);'
printf 'KX_SIM_SOCKET\0KX_TEST_CA_FILE\0' > "$work/names"
objcopy --add-section .debug_kxnames="$work/names" --set-section-flags .debug_kxnames=contents,readonly \
    "$work/names_only" "$work/names_in_debug"
grep -qa KX_SIM_SOCKET "$work/names_in_debug" || fail "the fixture's debug information does not name the variable"

for program in reads_socket reads_ca; do
    if bash "$check" "$work/$program" > "$work/$program.out" 2>&1; then
        fail "a program that reads a test hook's variable passes the check"
    fi
    grep -q 'must not honour the test hooks' "$work/$program.out" || fail "$program: no reason given"
done
for program in names_only names_in_debug; do
    bash "$check" "$work/$program" || fail "$program: a program whose debug information alone names a variable fails the check"
done
# Something that is not a program is not passed as clean.
echo 'not a program' > "$work/text"
if bash "$check" "$work/text" > /dev/null 2>&1; then fail "a file with no loaded sections passes the check"; fi
echo "the test hooks check: readers fail, debug information passes"
