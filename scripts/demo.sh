#!/usr/bin/env bash
# Builds Quillon, packs a sample bundle (an updater carrying a firmware), starts a simulated
# device that holds an older firmware on a pseudo-terminal, and updates it: in the window when
# a display is there, otherwise unattended and headless with the status lines on the terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh build -DQUILLON_TESTS=OFF
work=build/demo
rm -rf "$work"
mkdir -p "$work"
bin=build/bin
# The bundle lies outside the build folder: it finds this build's library through
# LD_LIBRARY_PATH (an installed package's bundles find the installed one by themselves).
export LD_LIBRARY_PATH="$PWD/$bin"
# A 64 KiB firmware of a device type whose boot loader talks at 115200 bit/s; the device holds
# an older build of it.
"$bin/quillon-sample" --kind 0 --length 65536 --type 88 --version 2.07 --date 2026-10-02 -o "$work/new.bin"
"$bin/quillon-sample" --kind 0 --length 65536 --type 88 --version 2.01 --date 2025-03-11 --seed 7 -o "$work/old.bin"
"$bin/quillon-pack" --output "$work/quillon-demo" --version 1.09.042 "0:$work/new.bin"
echo "Packed $work/quillon-demo. It carries:"
"$work/quillon-demo" --list

ports="$PWD/$work/ports"
"$bin/quillon-sim" --type 88 --port-link "$ports/COM5" --isp-version 1.06 --firmware "$work/old.bin" --kind 0 \
  --log "$work/sim.log" --summary "$work/sim-summary.json" &
sim=$!
trap 'kill "$sim" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -L "$ports/COM5" ] && break; sleep 0.1; done

echo "Updating the simulated device on COM5:"
status=0
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  QUILLON_PORTS_DIR="$ports" "$work/quillon-demo" 5 AUTO || status=$?
else
  # Without a window nobody could close the program after a failed run: FULLAUTO ends it
  # whatever the outcome, as on a production jig.
  QUILLON_PORTS_DIR="$ports" QT_QPA_PLATFORM=offscreen "$work/quillon-demo" 5 FULLAUTO 2>/dev/null || status=$?
fi
kill "$sim"
wait "$sim" || true
trap - EXIT
echo "Exit code $status (6 = updated). The device's own account: $work/sim-summary.json"
[ "$status" -eq 6 ]
