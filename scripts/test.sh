#!/usr/bin/env bash
# Builds everything and runs every test. With --sanitize the build uses AddressSanitizer and
# UndefinedBehaviorSanitizer in a separate build folder. Exits non-zero when a test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
cmake_args=()
if [ "${1:-}" = "--sanitize" ]; then
  build=build-sanitize
  cmake_args+=(-DKORVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi
bash scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja "${cmake_args[@]}"
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 300
