#!/usr/bin/env bash
# Runs every benchmark. With --quick each runs once on small counts (a check that none has rotted).
# Usage: scripts/bench.sh [--quick] [build-dir]   (INSPEX_JOBS: parallel build jobs, default all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
if [ "${1:-}" = "--quick" ]; then quick=1; shift; fi
build=${1:-build-release}
if [ ! -d "$build" ]; then
  bash scripts/setup.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
# A build folder configured without benchmarks (the demo's, for one) gets them switched on.
cmake -S . -B "$build" -DINSPEX_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "${INSPEX_JOBS:-$(nproc)}" >/dev/null
ran=0
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  ran=$((ran + 1))
  echo "== $(basename "$b")"
  if [ $quick -eq 1 ]; then
    INSPEX_BENCH_QUICK=1 "$b" --benchmark_min_time=0.001 >/dev/null
  else
    "$b"
  fi
done
if [ $ran -eq 0 ]; then
  echo "bench: no benchmark was built in $build" >&2
  exit 1
fi
