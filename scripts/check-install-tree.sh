#!/usr/bin/env bash
# Installs Quillon into a prefix of its own and runs it from there, as a technician's machine
# would: scripts/check-install-tree.sh WORK_DIR BUILD_BIN_DIR
#   - a build configured for a temporary prefix is made in WORK_DIR/build (the installed
#     targets only; ccache makes this quick after the first time) and installed there;
#   - no installed program or library carries a run path into a build folder, and the
#     programs of BUILD_BIN_DIR carry none either;
#   - the installed quillon-pack packs a bundle, the bundle is moved to another folder and,
#     without LD_LIBRARY_PATH, updates a simulated device on a pseudo-terminal (exit code 6)
#     with the installed library; a library beside a bundle is the one it loads.
# quillon-sample (a tool of the build, not installed) comes from BUILD_BIN_DIR.
set -euo pipefail
work=$(realpath -m "$1") build_bin=$(realpath "$2")
source_dir=$(cd "$(dirname "$0")/.." && pwd)
status=0
fail() { echo "FAIL: $*"; status=1; }

prefix=$(mktemp -d /tmp/quillon-prefix.XXXXXX)
elsewhere=$(mktemp -d /tmp/quillon-elsewhere.XXXXXX)
sim=""
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null
  rm -rf "$prefix" "$elsewhere"
}
trap cleanup EXIT
unset LD_LIBRARY_PATH

echo "== building for the prefix $prefix"
mkdir -p "$work"
QUILLON_BUILD_TARGET=quillon_installables "$source_dir/scripts/build.sh" "$work/build" \
  -DQUILLON_TESTS=OFF -DCMAKE_INSTALL_PREFIX="$prefix" >"$work/build.log" 2>&1 ||
  { tail -n 40 "$work/build.log"; exit 1; }
cmake --install "$work/build" >"$work/install.log" || { cat "$work/install.log"; exit 1; }

echo "== installed files"
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$work/build/CMakeCache.txt")
library="$prefix/$libdir/quillon/libquillon_app.so"
for f in bin/quillon bin/quillon-pack bin/quillon-sim bin/quillon-frame "$libdir/quillon/libquillon_app.so" \
         share/applications/org.quillon.updater.desktop share/metainfo/org.quillon.updater.metainfo.xml \
         share/icons/hicolor/scalable/apps/org.quillon.updater.svg lib/udev/rules.d/70-quillon.rules \
         share/doc/quillon/copyright share/doc/quillon/changelog.gz share/man/man1/quillon.1.gz \
         share/man/man1/quillon-pack.1.gz share/man/man1/quillon-sim.1.gz share/man/man1/quillon-frame.1.gz; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
[ -x "$prefix/bin/quillon" ] || fail "the launcher is not executable"

echo "== run paths"
# The run path of every installed ELF file: the folder beside it, then the installed library's.
while IFS= read -r -d '' f; do
  file -b "$f" | grep -q '^ELF' || continue
  dynamic=$(readelf -d "$f")
  if grep -q '(RPATH)' <<<"$dynamic"; then fail "$f has an RPATH (only RUNPATH is wanted)"; fi
  runpath=$(sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p' <<<"$dynamic")
  [ "$runpath" = "\$ORIGIN:$prefix/$libdir/quillon" ] || fail "$f: run path '$runpath'"
done < <(find "$prefix" -type f -print0)
# The build's own programs name no build folder either: a bundle packed from a build folder
# and shipped would otherwise look for a library at that path on every machine.
for f in "$build_bin"/quillon "$build_bin"/libquillon_app.so "$build_bin"/quillon-pack; do
  runpath=$(readelf -d "$f" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  case ":$runpath:" in
    *"$(dirname "$build_bin")"*|*"$work"*) fail "$f: run path '$runpath' names a build folder" ;;
  esac
done

echo "== a bundle from the installed packer, moved to another folder"
"$build_bin/quillon-sample" --kind 0 --length 65536 --type 88 --version 2.07 --date 2026-10-02 -o "$elsewhere/new.bin"
"$build_bin/quillon-sample" --kind 0 --length 65536 --type 88 --version 2.01 --date 2025-03-11 --seed 7 \
  -o "$elsewhere/old.bin"
(cd "$prefix" && bin/quillon-pack --output packed-updater --version 1.09.042 "0:$elsewhere/new.bin")
mkdir -p "$elsewhere/updater"
mv "$prefix/packed-updater" "$elsewhere/updater/quillon-updater"
bundle="$elsewhere/updater/quillon-updater"
loaded=$(ldd "$bundle" | sed -n 's/.*libquillon_app.so => \([^ ]*\).*/\1/p')
[ "$loaded" = "$library" ] || fail "the moved bundle loads '$loaded', not the installed library"
[ "$("$bundle" --version)" = "QUILLON v1.09.042" ] || fail "the moved bundle does not start"

ports="$elsewhere/ports"
"$prefix/bin/quillon-sim" --type 88 --port-link "$ports/COM5" --isp-version 1.06 --firmware "$elsewhere/old.bin" \
  --kind 0 --summary "$elsewhere/summary.json" >"$elsewhere/sim.log" 2>&1 &
sim=$!
for _ in $(seq 100); do [ -L "$ports/COM5" ] && break; sleep 0.1; done
code=0
(cd "$elsewhere" && QUILLON_PORTS_DIR="$ports" QT_QPA_PLATFORM=offscreen "$bundle" 5 FULLAUTO >"$elsewhere/run.log" 2>&1) ||
  code=$?
if [ "$code" -ne 6 ]; then
  fail "the moved bundle's run ended with $code, not 6 (updated)"
  cat "$elsewhere/run.log"
fi
# The simulated device's own account, written when it is stopped: the blocks reached it.
kill "$sim"
wait "$sim" || true
sim=""
grep -Eq '"blocks_written": [1-9]' "$elsewhere/summary.json" ||
  fail "the simulated device saw no block written: $(cat "$elsewhere/summary.json" 2>/dev/null)"

# A library beside a bundle comes first: a bundle shipped together with its library.
mkdir -p "$elsewhere/with-library"
cp "$bundle" "$library" "$elsewhere/with-library/"
loaded=$(ldd "$elsewhere/with-library/quillon-updater" | sed -n 's/.*libquillon_app.so => \([^ ]*\).*/\1/p')
[ "$loaded" = "$elsewhere/with-library/libquillon_app.so" ] || fail "a library beside the bundle is not used ('$loaded')"

[ "$status" -eq 0 ] && echo "the installed tree works"
exit "$status"
