#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer, runs each benchmark once on
# small counts, then every test (among them each fuzz target over its corpus in fuzz/corpus/). Fails
# when any step fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

build=${INSPEX_TEST_BUILD_DIR:-build-test}
jobs=${INSPEX_JOBS:-$(nproc)}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DINSPEX_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$jobs"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
# Every benchmark once on small counts, so that none can rot; then the tests, whose summary closes
# the output.
bash scripts/bench.sh --quick "$build"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
