#!/usr/bin/env bash
# Makes the Debian package of a build and checks it: scripts/check-package.sh BUILD_DIR
# lintian must find no error and no warning; the dependencies must be the ones the
# shared-library scan found; the package must hold the programs, the library, the udev rule,
# the desktop files and the documentation. Exit code 77 (skipped) when the build is not
# configured for the system's prefix /usr, where a Debian package installs.
set -euo pipefail
build=$(realpath "$1")
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
if [ "$prefix" != /usr ]; then
  echo "the build is configured for $prefix, not /usr: no Debian package is made from it"
  exit 77
fi
out=$(mktemp -d /tmp/quillon-package.XXXXXX)
trap 'rm -rf "$out"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

(cd "$build" && cpack -G DEB -B "$out") >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; exit 1; }
deb=$(ls "$out"/quillon_*.deb)
echo "== $deb"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'

echo "== lintian"
lintian --fail-on error,warning --display-info "$deb" || fail "lintian"

echo "== dependencies"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libqt6core6 libqt6widgets6 libhidapi-hidraw0 libudev1 libssl3; do
  grep -q "\b$library\b" <<<"$depends" || fail "no dependency on $library (Depends: $depends)"
done

echo "== contents"
contents=$(dpkg-deb -c "$deb")
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for f in ./usr/bin/quillon ./usr/bin/quillon-pack ./usr/bin/quillon-sim ./usr/bin/quillon-frame \
         "./usr/lib/$multiarch/quillon/libquillon_app.so" ./usr/share/applications/org.quillon.updater.desktop \
         ./usr/share/metainfo/org.quillon.updater.metainfo.xml ./usr/share/doc/quillon/copyright \
         ./usr/share/man/man1/quillon.1.gz ./usr/share/icons/hicolor/scalable/apps/org.quillon.updater.svg \
         "$(pkg-config --variable=udevdir udev | sed 's|^|.|')/rules.d/70-quillon.rules"; do
  grep -q " $f\$" <<<"$contents" || fail "the package does not hold $f"
done
[ "$status" -eq 0 ] && echo "the package is sound"
exit "$status"
