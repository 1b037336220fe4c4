#!/usr/bin/env bash
# Configures and builds into build/ (or $KX_BUILD_DIR), of type $KX_BUILD_TYPE (default
# RelWithDebInfo, the default configuration's). Extra arguments go to cmake; $KX_TARGETS
# (space-separated) builds only those targets. Each tree has a script of its own that
# calls this one with its type and options (the table at the top of CMakeLists.txt).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KX_BUILD_DIR:-$root/build}"
jobs="${KX_JOBS:-$(nproc)}"
launcher=()
if command -v ccache >/dev/null 2>&1 && [ "${KX_CCACHE:-1}" != 0 ]; then
  # A cache of the project's own, outside the tree and shared by every checkout, so the
  # user's own cache and its size limit stay as they are: paths below the checkout's
  # parent are hashed relative to it, and the build folder's own path is left out. Its
  # size fits the five trees.
  export CCACHE_DIR="${KX_CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kxmanager-ccache}"
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$root")}" CCACHE_NOHASHDIR=1
  export CCACHE_MAXSIZE="${KX_CCACHE_SIZE:-10G}"
  # The cache counts the locale in: one locale for every compile, whoever calls.
  export LANG=C.UTF-8 LC_ALL=C.UTF-8
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
configure=(cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${KX_BUILD_TYPE:-RelWithDebInfo}" "${launcher[@]}" "$@")
# A tree configured before with these very options is not configured again: the build
# itself configures it anew when a CMake file has changed. The options it was last
# configured with are kept beside its cache.
options="$build/kx-configure-options"
wanted="$(printf '%s\n' "${configure[@]}")"
if [ -f "$build/CMakeCache.txt" ] && [ -f "$options" ] && [ "$(cat "$options")" = "$wanted" ]; then
  echo "$(basename "$build"): configured already with these options"
else
  rm -f "$options"
  "${configure[@]}" >/dev/null
  printf '%s' "$wanted" > "$options"
fi
targets=()
for t in ${KX_TARGETS:-}; do
  targets+=(--target "$t")
done
cmake --build "$build" -j "$jobs" "${targets[@]}"
