#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the program and the tests need.
# Safe to run again: with every package installed it asks apt nothing.
set -euo pipefail
PKGS=(
  cmake g++ make pkg-config ca-certificates
  libwxgtk3.2-dev libgtk-3-dev
  libcurl4-openssl-dev libjsoncpp-dev libcrypto++-dev libtinyxml-dev
  libusb-1.0-0-dev libusb-dev libusb-0.1-4 zlib1g-dev libssl-dev libpng-dev libjpeg-dev libgif-dev
  xvfb xauth x11-utils imagemagick libx11-dev openbox
  xdg-utils libglib2.0-bin
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev lld
  libcpp-httplib-dev openssl python3 ccache strace
)
# One look at the package database for all of them: a query per package reads the whole
# database each time, seconds on a busy machine.
# dpkg-query exits 1 when any package is unknown to the database (a fresh machine), yet
# still prints the ones it knows: its status must not end the script.
installed=" $({ dpkg-query -W -f='${Package} ${Status}\n' "${PKGS[@]}" 2>/dev/null || true; } |
  awk '$2 == "install" && $3 == "ok" && $4 == "installed" { printf "%s ", $1 }')"
missing=()
for p in "${PKGS[@]}"; do
  [[ "$installed" == *" $p "* ]] || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  # Another apt client (an unattended upgrade, a second build) may hold the lock for a
  # while: wait for it, up to ten minutes, instead of failing at once.
  lock_wait=(-o DPkg::Lock::Timeout="${KX_APT_LOCK_WAIT:-600}")
  $SUDO apt-get "${lock_wait[@]}" update
  $SUDO apt-get "${lock_wait[@]}" install -y --no-install-recommends "${missing[@]}"
fi
