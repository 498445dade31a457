#!/usr/bin/env bash
# Builds everything and runs the whole test suite: a normal build, a build with
# AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz targets for 30 s each (QUILLON_FUZZ_SECONDS).
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds=${QUILLON_FUZZ_SECONDS:-30}

echo "== include layers"
scripts/check-layers.sh

echo "== normal build"
scripts/build.sh build -DQUILLON_TESTS=ON -DCMAKE_INSTALL_PREFIX=/usr
ctest --test-dir build --output-on-failure -j"$(nproc)"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
scripts/build.sh build-asan -DQUILLON_TESTS=ON -DQUILLON_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$(nproc)"

echo "== fuzz targets (clang, libFuzzer, ${fuzz_seconds} s each)"
# Only the fuzz targets and what they link are built in this tree.
CC=clang CXX=clang++ QUILLON_BUILD_TARGET=quillon_fuzz_targets \
  scripts/build.sh build-fuzz -DQUILLON_FUZZ=ON -DQUILLON_TESTS=OFF
for target in build-fuzz/bin/fuzz_*; do
  corpus="build-fuzz/corpus/$(basename "$target")"
  mkdir -p "$corpus"
  "$target" -max_total_time="$fuzz_seconds" -rss_limit_mb=4096 -print_final_stats=1 "$corpus" \
    2>&1 | tail -n 12
done
echo "== all tests passed"
