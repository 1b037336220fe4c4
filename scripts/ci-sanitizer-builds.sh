#!/usr/bin/env bash
# Builds the sanitizer trees (scripts/ci-sanitize.sh's and scripts/ci-tsan.sh's) at the
# lowest priority, for .ci/run, which starts it in a session of its own beside the rest
# of the run. Where the kernel groups scheduling by session, the new session's group is
# given the lowest priority too: otherwise it would share the machine half and half with
# the stages it is meant only to fill the gaps of.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
echo 19 > /proc/self/autogroup 2>/dev/null || true
renice -n 19 -p $$ > /dev/null
bash "$root/scripts/ci-sanitize.sh" --build-only
bash "$root/scripts/ci-tsan.sh" --build-only
