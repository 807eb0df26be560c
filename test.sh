#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: unit and
# end-to-end tests, then bounded libFuzzer runs. Exits non-zero on any failure.
#
#   KELP_SANITIZE=address|undefined|thread ./test.sh   whole suite under a sanitizer
#   KELP_SKIP_FUZZ=1 ./test.sh                          skip the fuzz build and runs
#   KELP_LOAD_SECONDS=60 ./test.sh                      the full-length load scenario
#                                                       (tests/reliability; default here 10 s)
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh

jobs=$(nproc)
san=${KELP_SANITIZE:-}
build=build${san:+-$san}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELP_SANITIZE="$san" >/dev/null
cmake --build "$build" -j "$jobs"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1 halt_on_error=1}"
# The load scenario's 60 s are for a deliberate run; a whole-suite run keeps it short.
export KELP_LOAD_SECONDS="${KELP_LOAD_SECONDS:-10}"
ctest --test-dir "$build" -j "$jobs" --output-on-failure -LE fuzz

if [[ -z "${KELP_SKIP_FUZZ:-}" && -z "$san" ]]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKELP_FUZZ=ON -DKELP_BUILD_TESTS=OFF -DKELP_BUILD_BENCH=OFF >/dev/null
  cmake --build build-fuzz -j "$jobs" --target kelp_fuzzers
  ctest --test-dir build-fuzz -j "$jobs" --output-on-failure -L fuzz
fi
