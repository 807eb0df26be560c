#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds, and runs the whole test suite:
# unit and end-to-end tests, bounded libFuzzer runs, then the Windows programs,
# cross-built, with their tests under Wine. Exits non-zero on any failure; a formatting
# or test failure is reported and the remaining steps still run.
#
#   KELP_SANITIZE=address|undefined|thread ./test.sh   whole suite under a sanitizer
#   KELP_SKIP_FUZZ=1 ./test.sh                          skip the fuzz build and runs
#   KELP_FUZZ_SECONDS=60 ./test.sh                      run each fuzz target longer (default 5)
#   KELP_SKIP_FORMAT=1 ./test.sh                        skip the .clang-format check
#   KELP_WINDOWS=1 ./test.sh                            also build the Windows libraries the
#                                                       first time (see README, Windows) and
#                                                       run the Windows build and Wine tests;
#                                                       without it they run only once those
#                                                       libraries are built (CI sets it)
#   KELP_SKIP_WINDOWS=1 ./test.sh                       skip the Windows build and its Wine tests
#   KELP_WINDOWS_DEPS_DEADLINE=<epoch s> ./test.sh      give up the first build of the Windows
#                                                       libraries at that time (CI sets it);
#                                                       the next run resumes it
#   KELP_LOAD_SECONDS=60 ./test.sh                      the full-length load scenario
#                                                       (tests/reliability; default here 10 s)
#
# Compiler output is cached by ccache (see CMakeLists.txt), so a second run, or a fresh
# clone on a machine that built the tree before, compiles little.
set -euo pipefail
cd "$(dirname "$0")"
san=${KELP_SANITIZE:-}
# The Windows build and its Wine tests need the Windows builds of the third-party
# libraries. Their first build takes long, so a plain run includes the Windows side only
# once they are there (built by an earlier run or by scripts/build-windows.sh).
windows=""
windows_note=""
if [[ -z "${KELP_SKIP_WINDOWS:-}" && -z "$san" ]]; then
  if [[ -n "${KELP_WINDOWS:-}" ]] || scripts/windows-deps.sh --check >/dev/null 2>&1; then
    windows=build-windows
  else
    windows_note="test.sh: the Windows build and its Wine tests are left out: the Windows builds
of the third-party libraries are not there yet. KELP_WINDOWS=1 ./test.sh builds them (the
first time about 40 minutes on 2 cores, at low priority beside the Linux suite) and runs them."
  fi
fi
if [[ -n "$windows" ]]; then
  scripts/deps.sh --windows
else
  scripts/deps.sh
fi

status=0
if [[ -z "${KELP_SKIP_FORMAT:-}" ]]; then
  scripts/format.sh --check || status=1
fi

jobs=$(nproc)
build=build${san:+-$san}
fuzz=""
[[ -z "${KELP_SKIP_FUZZ:-}" && -z "$san" ]] && fuzz=build-fuzz

# Line tables are all the debug information a test run needs (backtraces and sanitizer
# reports name files and lines); full -g costs a fifth of the build.
flags="-O2 -g1 -DNDEBUG"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" \
  -DKELP_SANITIZE="$san" >/dev/null
if [[ -n "$fuzz" ]]; then
  # -O1, as is usual for instrumented fuzzing: it compiles faster and fuzzes as well.
  fuzz_flags="-O1 -g1 -DNDEBUG"
  CC=clang CXX=clang++ cmake -S . -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$fuzz_flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$fuzz_flags" \
    -DKELP_FUZZ=ON -DKELP_FUZZ_SECONDS="${KELP_FUZZ_SECONDS:-5}" \
    -DKELP_BUILD_TESTS=OFF -DKELP_BUILD_BENCH=OFF >/dev/null
fi

# The Windows libraries are built once per machine (about an hour of CPU; seconds once
# cached), at the lowest priority while the Linux suite builds and runs.
windows_deps=""
if [[ -n "$windows" ]]; then
  mkdir -p "$windows"
  budget=""
  [[ -n "${KELP_WINDOWS_DEPS_DEADLINE:-}" ]] && budget=$((KELP_WINDOWS_DEPS_DEADLINE - $(date +%s)))
  if [[ -z "$budget" ]] || ((budget > 0)); then
    nice -n 19 ${budget:+timeout "$budget"} scripts/windows-deps.sh >"$windows/deps.log" 2>&1 &
    windows_deps=$!
  fi
fi

cmake --build "$build" -j "$jobs"

# The fuzz targets build (with clang, instrumented) while the tests run: the end-to-end
# tests spend most of their time waiting for processes, not computing. Lower priority, so
# the tests keep the processors they need.
fuzz_build=""
if [[ -n "$fuzz" ]]; then
  nice -n 10 cmake --build "$fuzz" -j "$jobs" --target kelp_fuzzers >"$fuzz/fuzz-build.log" 2>&1 &
  fuzz_build=$!
fi

# ignore_noninstrumented_modules: the C library calls made from inside the uninstrumented
# gRPC libraries are not checked. Each such call raised a (suppressed) report, and the
# search through the growing list of them slowed a loaded gRPC client a hundredfold.
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 suppressions=$PWD/scripts/tsan.supp}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1 halt_on_error=1}"
# The load scenario's 60 s are for a deliberate run; a whole-suite run keeps it short.
export KELP_LOAD_SECONDS="${KELP_LOAD_SECONDS:-10}"
ctest --test-dir "$build" -j "$jobs" --output-on-failure -LE "fuzz|wine" || status=1

if [[ -n "$fuzz_build" ]]; then
  if wait "$fuzz_build"; then
    ctest --test-dir "$fuzz" -j "$jobs" --output-on-failure -L fuzz || status=1
  else
    cat "$fuzz/fuzz-build.log"
    status=1
  fi
fi

# The Windows programs, cross-built, and their tests under Wine.
if [[ -n "$windows" ]]; then
  if [[ -n "$windows_deps" ]] && wait "$windows_deps"; then
    scripts/test-windows.sh "$build" || status=1
  elif grep -q "failed, see" "$windows/deps.log" 2>/dev/null; then
    cat "$windows/deps.log"
    status=1
  else
    echo "test.sh: the Windows libraries are still building (their first build takes about" \
         "40 minutes); the Windows build and Wine tests are skipped this time, and the next" \
         "run resumes the build from ~/.cache/kelp/windows-deps."
  fi
fi
[[ -z "$windows_note" ]] || echo "$windows_note"
exit "$status"
