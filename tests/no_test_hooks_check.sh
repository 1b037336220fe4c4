#!/usr/bin/env bash
# scripts/check-no-test-hooks.sh tells a program that reads the test hooks' variables
# from one whose debug information merely names them, and a program that holds a test
# seam from one without: small programs built with the program's own header (and a
# small source tree with seams), optimised and with debug information as the default
# build is.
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
# The test seams: a class whose seams are compiled in, one whose inline seam is only
# declared (no code calls it: the debug information alone has it), and one without them.
mkdir -p "$work/src/page"
cat > "$work/src/page/Page.h" <<'EOF'
#pragma once
namespace kx {
class Page {
public:
    int Used() const { return count_; }
#ifdef KX_TEST_BUILD
    // For the tests.
    int SeamCount() const { return count_; }
    void SeamReset();
#endif
    void Reset();  // shipped: a name of the program, not a seam
private:
    int count_ = 3;
};
} // namespace kx
EOF
cat > "$work/src/page/Page.cpp" <<'EOF'
#include "page/Page.h"
namespace kx {
void Page::Reset() { count_ = 1; }
#ifdef KX_TEST_BUILD
void Page::SeamReset() { count_ = 0; }
#endif
} // namespace kx
EOF
printf '#include "page/Page.h"\nint main() { kx::Page p; p.Reset(); return p.Used(); }\n' > "$work/main.cpp"
seam_build() {  # seam_build NAME FLAGS_OF_MAIN FLAGS_OF_PAGE
    "$cxx" -std=c++17 -O2 -g -I "$work/src" $2 -c "$work/main.cpp" -o "$work/$1_main.o"
    "$cxx" -std=c++17 -O2 -g -I "$work/src" $3 -c "$work/src/page/Page.cpp" -o "$work/$1_page.o"
    "$cxx" "$work/$1_main.o" "$work/$1_page.o" -o "$work/$1"
}
seam_build seams_shipped -DKX_TEST_BUILD -DKX_TEST_BUILD
seam_build seam_declared -DKX_TEST_BUILD ""
seam_build no_seams "" ""
for program in seams_shipped seam_declared; do
    if KX_SEAM_SOURCES="$work/src" bash "$check" "$work/$program" > "$work/$program.out" 2>&1; then
        fail "$program: a program holding a test seam passes the check"
    fi
    grep -q 'holds the test seam Page::SeamCount' "$work/$program.out" || fail "$program: the inline seam not named"
    if grep -q 'Page::Reset ' "$work/$program.out"; then fail "$program: a shipped function taken for a seam"; fi
done
grep -q 'holds the test seam Page::SeamReset (a symbol)' "$work/seams_shipped.out" || fail "the compiled seam not named"
KX_SEAM_SOURCES="$work/src" bash "$check" "$work/no_seams" || fail "a program without the seams fails the check"
# A checkout whose seams cannot be found checks nothing: it fails.
mkdir -p "$work/empty"
if KX_SEAM_SOURCES="$work/empty" bash "$check" "$work/no_seams" > /dev/null 2>&1; then
    fail "a check that found no seams passes"
fi

# Something that is not a program is not passed as clean.
echo 'not a program' > "$work/text"
if bash "$check" "$work/text" > /dev/null 2>&1; then fail "a file with no loaded sections passes the check"; fi
echo "the test hooks check: readers and seams fail, debug information naming a variable passes"
