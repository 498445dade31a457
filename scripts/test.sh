#!/usr/bin/env bash
# Builds everything and runs the whole test suite: a normal build, a build with
# AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz targets for 60 s each.
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds=${QUILLON_FUZZ_SECONDS:-60}

echo "== include layers"
scripts/check-layers.sh

echo "== normal build"
scripts/build.sh build -DQUILLON_TESTS=ON
ctest --test-dir build --output-on-failure -j"$(nproc)"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
scripts/build.sh build-asan -DQUILLON_TESTS=ON -DQUILLON_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$(nproc)"

echo "== fuzz targets (clang, libFuzzer, ${fuzz_seconds} s each)"
# Only the fuzz targets and what they link are built in this tree.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQUILLON_WERROR=ON -DQUILLON_FUZZ=ON -DQUILLON_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target quillon_fuzz_targets
for target in build-fuzz/bin/fuzz_*; do
  corpus="build-fuzz/corpus/$(basename "$target")"
  mkdir -p "$corpus"
  "$target" -max_total_time="$fuzz_seconds" -rss_limit_mb=4096 -print_final_stats=1 "$corpus" \
    2>&1 | tail -n 12
done
echo "== all tests passed"
