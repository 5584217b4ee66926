#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer, runs each benchmark once on
# small counts, then every test (among them each fuzz target over its corpus in fuzz/corpus/). Fails
# when any step fails; a failing test run fails with CTest's exit code. Ends with the time of each
# step and the compiler cache's hits.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/ccache.sh

build=${INSPEX_TEST_BUILD_DIR:-build-test}
jobs=${INSPEX_JOBS:-$(nproc)}
mkdir -p "$build"
inspex_ccache_begin "$PWD/$build/ccache-stats.log"

start=$SECONDS
# Debug information is line tables only: the sanitizers' reports keep their files and lines, and the
# objects are much smaller and quicker to make, cache and link. A warning fails the build.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DINSPEX_SANITIZE=ON \
  -DINSPEX_WERROR=ON "${inspex_cmake_launcher[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
build_s=$((SECONDS - start))

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
# Every benchmark once on small counts, so that none can rot; then the tests.
start=$SECONDS
bash scripts/bench.sh --quick "$build"
bench_s=$((SECONDS - start))

start=$SECONDS
rc=0
rm -rf "$build/test-results"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 | tee "$build/ctest.log" || rc=$?
test_s=$((SECONDS - start))

echo
echo "== times: build ${build_s}s, benchmarks ${bench_s}s, tests ${test_s}s (${jobs} jobs)"
inspex_ccache_report
# The closing lines: CTest's count of test programs, and the test cases the suites ran.
sed -n -E 's/^[0-9]+% tests passed, ([0-9]+) tests failed out of ([0-9]+)$/\1 \2/p' "$build/ctest.log" |
  while read -r failed total; do echo "test programs: $((total - failed)) passed, $failed failed"; done
cases=0
failures=0
for f in "$build"/test-results/*.xml; do
  [ -e "$f" ] || continue
  line=$(grep -m1 -o '<testsuites [^>]*' "$f" || true)
  [ -n "$line" ] || continue
  cases=$((cases + $(sed -E 's/.* tests="([0-9]+)".*/\1/' <<<"$line")))
  failures=$((failures + $(sed -E 's/.* failures="([0-9]+)".*/\1/' <<<"$line")))
done
echo "test cases: $((cases - failures)) passed, $failures failed"
exit $rc
