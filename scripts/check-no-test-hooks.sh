#!/usr/bin/env bash
# Fails when a program built without the test hooks can read their environment
# variables: a program that reads them would take a simulated device, or a certificate
# authority, from whoever sets them. Run on the program after every build without
# KX_TEST_BUILD (kestrix_manager/CMakeLists.txt); tests/no_test_hooks_check.sh shows it
# tells the two apart.
#
# Only what the running program can reach counts: the sections loaded into memory (its
# code, constants and data). Debug information is never loaded, and it names the
# variables even when the code that reads them is compiled out (the protocol header
# that names the socket's variable is shared with the simulator), so a RelWithDebInfo
# build must pass.
set -u
names='KX_SIM_SOCKET|KX_TEST_CA_FILE'
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bad=0
for program in "$@"; do
  # A raw binary copy holds just the loaded sections (debug information and the like are
  # left out); objcopy fails on a file that is not a program.
  if ! objcopy -O binary "$program" "$work/loaded" || [ ! -s "$work/loaded" ]; then
    echo "$program: not a program whose loaded sections could be read" >&2
    bad=1
    continue
  fi
  if grep -aoE "$names" "$work/loaded" | sort -u | sed "s|^|$program names |" | grep .; then
    bad=1
  fi
done
[ "$bad" -eq 0 ] || echo "a build without KX_TEST_BUILD must not honour the test hooks" >&2
exit "$bad"
