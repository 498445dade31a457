#!/bin/sh
# Runs a test program with umockdev's preload library, which lets the program's test bed stand
# in for device nodes. A sanitizer build tolerates the preload coming before its runtime.
LD_PRELOAD="libumockdev-preload.so.0${LD_PRELOAD:+ $LD_PRELOAD}"
ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LD_PRELOAD ASAN_OPTIONS
exec "$@"
