#!/usr/bin/env bash
# Runs every benchmark. With --quick each runs once on small counts (a check that none has rotted).
# Usage: scripts/bench.sh [--quick] [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
if [ "${1:-}" = "--quick" ]; then quick=1; shift; fi
build=${1:-build-release}
if [ ! -d "$build" ]; then
  bash scripts/setup.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j "$(nproc)" >/dev/null
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  if [ $quick -eq 1 ]; then
    INSPEX_BENCH_QUICK=1 "$b" --benchmark_min_time=0.001 >/dev/null
  else
    "$b"
  fi
done
