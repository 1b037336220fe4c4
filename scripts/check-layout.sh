#!/usr/bin/env bash
# Checks the layering of the source tree:
#  - only window code (the top level of kestrix_manager/) includes wx or GTK;
#  - a folder includes only folders at or beneath its own level;
#  - nothing of the program includes the simulator, the tests, benches or fuzz targets.
# Prints one line per offending include and exits non-zero when there is any.
set -u
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root" || exit 2
find platform Util pkg usb sim maps kxm_util kxm_core data_collection webapi kestrix_manager \
    -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) \
    2>/dev/null \
  | xargs -d '\n' grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' \
  | awk '
function level(p) {
  if (p ~ /^platform\//) return 0
  if (p ~ /^Util\//) return 1
  if (p ~ /^pkg\//) return 2
  if (p ~ /^usb\//) return 3
  if (p ~ /^(maps|kxm_util|kxm_core|data_collection|webapi)\//) return 4
  if (p ~ /^kestrix_manager\/device\//) return 5
  if (p ~ /^kestrix_manager\/[^\/]+\//) return 6
  if (p ~ /^kestrix_manager\//) return 7
  return -1
}
{
  file = $0; sub(/:.*/, "", file)
  rest = $0; sub(/^[^:]*:/, "", rest)
  line = rest; sub(/:.*/, "", line)
  target = rest; sub(/^[^<"]*[<"]/, "", target); sub(/[>"].*/, "", target)
  window = (file ~ /^kestrix_manager\/[^\/]+$/)
  if (!window && target ~ /^(wx|gtk|gdk|gdk-pixbuf|pango)\//) { print file ":" line ": toolkit header <" target "> outside window code"; bad = 1; next }
  if (file ~ /^sim\//) next
  if (target ~ /^(sim|tests|bench|fuzz)\//) { print file ":" line ": program code includes " target; bad = 1; next }
  if (level(target) > level(file)) { print file ":" line ": " target " sits above the folder of " file; bad = 1 }
}
END { if (bad) exit 1; print "layout: ok" }'
