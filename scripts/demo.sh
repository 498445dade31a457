#!/usr/bin/env bash
# Builds Quillon, packs a sample bundle (an updater carrying firmware) and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh build -DQUILLON_TESTS=OFF
work=build/demo
mkdir -p "$work"
bin=build/bin
# Two firmwares of one family of wireless system controllers, and a GSM module firmware.
"$bin/quillon-sample" --kind 2 --length 200000 --format 5 --type 157 --version 2.14 --date 2026-10-02 --language 1 -o "$work/controller-a.bin"
"$bin/quillon-sample" --kind 2 --length 180000 --format 5 --type 158 --version 2.14 --date 2026-10-02 --language 1 -o "$work/controller-b.bin"
"$bin/quillon-sample" --kind 1 --length 120000 --format 6 --type 231 --version 3.01.117 --date 2026-09-21 --language 4 -o "$work/gsm.bin"
"$bin/quillon-pack" --output "$work/quillon-demo" --version 1.09.042 2:"$work/controller-a.bin" 2:"$work/controller-b.bin" 1:"$work/gsm.bin"
echo "Packed $work/quillon-demo; running it:"
echo
"$work/quillon-demo" </dev/null
