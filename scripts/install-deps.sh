#!/usr/bin/env bash
# Installs the Debian packages that building and testing Quillon need.
set -euo pipefail
packages=(
  cmake ninja-build ccache g++ clang libclang-rt-dev pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6serialport6-dev libgl-dev
  libhidapi-dev libudev-dev libssl-dev
  libgtest-dev libgmock-dev umockdev libumockdev-dev
  fonts-liberation xvfb xauth
  desktop-file-utils appstream help2man
  lintian dpkg-dev file binutils
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
