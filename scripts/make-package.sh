#!/usr/bin/env bash
# Makes the Debian package: scripts/make-package.sh [BUILD_DIR]   (default: build-package)
# The build is configured for the system's prefix /usr, where the package installs and where
# the programs look for their library; the package lands in BUILD_DIR/package/.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-package}
QUILLON_BUILD_TARGET=quillon_installables scripts/build.sh "$dir" -DQUILLON_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr
(cd "$dir" && cpack -G DEB -B "$PWD/package" >/dev/null)
ls "$PWD/$dir"/package/quillon_*.deb
