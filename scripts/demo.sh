#!/usr/bin/env bash
# Builds Quillon, packs a sample bundle (an updater carrying firmware), lists what it
# carries and opens its window when a display is there.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh build -DQUILLON_TESTS=OFF
work=build/demo
mkdir -p "$work"
bin=build/bin
# The complete firmware set of one family of wireless system controllers.
containers=()
for type in 157 158 256 257; do
  "$bin/quillon-sample" --kind 2 --length $((150000 + type * 100)) --format 5 --type "$type" \
    --version 2.14 --date 2026-10-02 --language 1 -o "$work/controller-$type.bin"
  containers+=("2:$work/controller-$type.bin")
done
"$bin/quillon-pack" --output "$work/quillon-demo" --version 1.09.042 "${containers[@]}"
echo "Packed $work/quillon-demo. It carries:"
"$work/quillon-demo" --list
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "Starting its window; close it to end the demo."
  "$work/quillon-demo"
else
  echo "(No display: the window is not shown. With a display this command opens it.)"
fi
