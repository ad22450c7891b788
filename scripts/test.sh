#!/usr/bin/env bash
# Builds everything and runs every test. With --sanitize the build uses AddressSanitizer and
# UndefinedBehaviorSanitizer in a separate build folder. With --tsan a ThreadSanitizer build
# (its own folder) runs the tests of the threaded parts: the server's (the sync pool among
# them) and the integration tests, which drive the real programs. Exits non-zero when a test
# fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
cmake_args=()
targets=()
ctest_args=()
if [ "${1:-}" = "--sanitize" ]; then
  build=build-sanitize
  cmake_args+=(-DKORVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
elif [ "${1:-}" = "--tsan" ]; then
  build=build-tsan
  cmake_args+=(-DKORVO_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  targets+=(--target test_server test_integration korvod korvod1 korvo1 korvocfg korvo-sendmail)
  ctest_args+=(-L '^(server|integration)$')
fi
bash scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja "${cmake_args[@]}"
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# A race ends the program that found it, so no test passes over one.
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 300 "${ctest_args[@]}"
