#!/usr/bin/env bash
# Configures and builds one build tree: scripts/build.sh DIR [cmake options...]
# QUILLON_BUILD_TARGET names the one target to build (default: all of them).
# Where ccache is installed the compilers run through it, with the checkout's own folder as its
# base, so that another clone of the same sources (a CI checkout) reuses the compiled objects.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; shift
launcher=()
if command -v ccache >/dev/null 2>&1 && [[ " $* " != *"COMPILER_LAUNCHER"* ]]; then
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$dir" -G Ninja -DQUILLON_WERROR=ON "${launcher[@]}" "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)" --target "${QUILLON_BUILD_TARGET:-all}"
