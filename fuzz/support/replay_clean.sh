#!/usr/bin/env bash
# Replays a fuzz target's corpus with a temporary folder of its own, and fails when the
# target leaves anything in it: a target that runs for hours must not fill the disk.
set -u
target=$1 corpus=$2
tmp=$(mktemp -d) || exit 1
TMPDIR=$tmp "$target" "$corpus"
rc=$?
left=$(ls -A "$tmp")
rm -rf "$tmp"
if [ -n "$left" ]; then
  echo "the replay left in its temporary folder: $left"
  exit 1
fi
exit "$rc"
