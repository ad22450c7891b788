#!/usr/bin/env bash
# Builds the libFuzzer harnesses of tests/fuzz with clang in build-fuzz and runs them.
#   scripts/fuzz.sh --ci                  each harness briefly over its seed corpus (CI)
#   scripts/fuzz.sh [SECONDS] [NAME...]   each named harness (default: all) for SECONDS
#                                         (default 60); inputs that reach new code are kept
#                                         in build-fuzz/corpus/NAME
# A crash or broken property stops that harness and leaves its input as
# build-fuzz/crash-NAME-*; the script then exits non-zero. Such an input belongs in
# tests/fuzz/corpus/NAME (named for what it shows), where every build replays it.
set -euo pipefail
cd "$(dirname "$0")/.."

ci_runs=20000      # CI: runs per harness ...
ci_seconds=15      # ... and at most this long, so the whole step stays within a few minutes
seconds=60
if [ "${1:-}" = "--ci" ]; then
  seconds=""
  shift
elif [ -n "${1:-}" ]; then
  seconds=$1
  shift
fi

bash scripts/install-deps.sh
mkdir -p build-fuzz
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKORVO_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo > build-fuzz/configure.log 2>&1 || { cat build-fuzz/configure.log; exit 1; }
cmake --build build-fuzz -j "$(nproc)" --target fuzzers

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for corpus in tests/fuzz/corpus/*/; do names+=("$(basename "$corpus")"); done
fi

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=()
for name in "${names[@]}"; do
  fuzzer=build-fuzz/bin/fuzz_$name
  work=build-fuzz/corpus/$name  # new inputs go here, the seed corpus stays as it is
  mkdir -p "$work"
  if [ -z "$seconds" ]; then
    limits=(-runs=$ci_runs -max_total_time=$ci_seconds)
  else
    limits=(-max_total_time="$seconds")
  fi
  case $name in
    # Their name lookups run on short-lived worker threads, which race libFuzzer's leak
    # check after each input (a thread's last locals look lost); the replays in the
    # sanitizer build still check these harnesses for leaks at exit.
    queue_entry | relay) limits+=(-detect_leaks=0) ;;
  esac
  echo "== fuzz_$name ${limits[*]}"
  if "$fuzzer" "${limits[@]}" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="build-fuzz/crash-$name-" "$work" "tests/fuzz/corpus/$name" \
       > "build-fuzz/fuzz_$name.log" 2>&1; then
    grep -E '^(stat::number_of_executed_units|stat::new_units_added|Done )' \
      "build-fuzz/fuzz_$name.log" || true
  else
    tail -40 "build-fuzz/fuzz_$name.log"
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: broken: ${failed[*]}"
  exit 1
fi
echo "fuzz: ${#names[@]} harnesses held"
