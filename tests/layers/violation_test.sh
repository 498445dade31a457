#!/usr/bin/env bash
# The layer check fails on an include that points up, on one of app/ from the simulator, and
# on a source folder that has no layer; and it passes the tree as it is.
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts"
cp "$root/scripts/check-layers.sh" "$work/scripts/"
cp -r "$root/src" "$root/sim" "$work/"

expect_failure() {
  local what=$1 pattern=$2
  if out=$("$work/scripts/check-layers.sh" "$work" 2>&1); then
    echo "FAIL: $what passed the check"; exit 1
  fi
  grep -q -- "$pattern" <<<"$out" || { echo "FAIL: $what: unexpected report: $out"; exit 1; }
  echo "ok: $what -> $(grep -- "$pattern" <<<"$out")"
}

"$work/scripts/check-layers.sh" "$work" >/dev/null

echo '#include "run/stages.h"' >>"$work/src/core/helpers.cpp"
expect_failure "core including run" "src/core/helpers.cpp:.*core/ may not include run/"
cp "$root/src/core/helpers.cpp" "$work/src/core/"

echo '#include "firmware/loader.h"' >>"$work/src/link/posix_serial.cpp"
expect_failure "link including firmware" "link/ may not include firmware/"
cp "$root/src/link/posix_serial.cpp" "$work/src/link/"

echo '#include "app/main_window.h"' >>"$work/sim/main.cpp"
expect_failure "the simulator including app" "sim/main.cpp:.*only the application"
cp "$root/sim/main.cpp" "$work/sim/"

mkdir "$work/src/extras"
expect_failure "a folder without a layer" "src/extras/: a folder of src/ that has no place"
