#!/usr/bin/env bash
# Runs every benchmark. With --quick each runs once on small counts (a check that none has rotted).
# Usage: scripts/bench.sh [--quick] [build-dir]   (INSPEX_JOBS: parallel build jobs and quick runs,
# default all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
if [ "${1:-}" = "--quick" ]; then quick=1; shift; fi
build=${1:-build-release}
jobs=${INSPEX_JOBS:-$(nproc)}
source scripts/ccache.sh
if [ ! -d "$build" ]; then
  bash scripts/setup.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${inspex_cmake_launcher[@]}" >/dev/null
fi
# A build folder configured without benchmarks (the demo's, for one) gets them switched on.
if ! grep -q '^INSPEX_BUILD_BENCH:BOOL=ON$' "$build/CMakeCache.txt" 2>/dev/null; then
  cmake -S . -B "$build" -DINSPEX_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build" -j "$jobs" >/dev/null
benches=()
for b in "$build"/bench/bench_*; do
  if [ -x "$b" ]; then benches+=("$b"); fi
done
ran=${#benches[@]}
if [ $quick -eq 1 ]; then
  # A quick run only shows that each benchmark still works, so they run side by side; each one's
  # messages are shown under its name, in order.
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
  running=0
  for b in "${benches[@]}"; do
    if [ $running -ge "$jobs" ]; then
      wait -n || true
      running=$((running - 1))
    fi
    name=$(basename "$b")
    (
      rc=0
      # (The time in exponent form: the benchmark library reads it with the C library's parser, which a
      # German locale in force would make stop at a decimal point.)
      INSPEX_BENCH_QUICK=1 "$b" --benchmark_min_time=1e-3 >/dev/null 2>"$out/$name.err" || rc=$?
      echo $rc >"$out/$name.rc"
    ) &
    running=$((running + 1))
  done
  wait
  failed=0
  for b in "${benches[@]}"; do
    name=$(basename "$b")
    echo "== $name"
    cat "$out/$name.err" >&2
    rc=$(cat "$out/$name.rc" 2>/dev/null || echo 1)
    if [ "$rc" != 0 ]; then
      echo "bench: $name failed with exit code $rc" >&2
      failed=1
    fi
  done
  [ $failed -eq 0 ] || exit 1
else
  for b in "${benches[@]}"; do
    echo "== $(basename "$b")"
    "$b"
  done
fi
if [ $ran -eq 0 ]; then
  echo "bench: no benchmark was built in $build" >&2
  exit 1
fi
