#!/usr/bin/env bash
# Fails when a program built without the test hooks names their environment variables:
# a program that reads them would take a simulated device, or a certificate authority,
# from whoever sets them. Run on the program after every build without KX_TEST_BUILD.
set -u
bad=0
for program in "$@"; do
  if grep -aoE 'KX_SIM_SOCKET|KX_TEST_CA_FILE' "$program" | sort -u | sed "s|^|$program names |" | grep .; then
    bad=1
  fi
done
[ "$bad" -eq 0 ] || echo "a build without KX_TEST_BUILD must not honour the test hooks" >&2
exit "$bad"
