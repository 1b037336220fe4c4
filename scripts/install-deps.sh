#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the program and the tests need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
PKGS=(
  cmake g++ make pkg-config ca-certificates
  libwxgtk3.2-dev libwxgtk-webview3.2-dev
  libcurl4-openssl-dev libjsoncpp-dev libcrypto++-dev libtinyxml-dev
  libusb-1.0-0-dev libusb-dev libusb-0.1-4 zlib1g-dev libssl-dev libpng-dev libjpeg-dev
  xvfb xauth x11-utils imagemagick libx11-dev openbox
  xdg-utils libglib2.0-bin
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev lld
  libcpp-httplib-dev openssl python3 ccache strace
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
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
