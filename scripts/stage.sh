# Sourced by the CI scripts: `stage NAME COMMAND...` runs one step and prints its wall
# and CPU time (user and system, its processes included) when it ends.
stage() {
  local name=$1
  shift
  echo "== $name"
  local TIMEFORMAT="== $name: %0R s wall, %0U s user + %0S s system"
  time "$@"
}
