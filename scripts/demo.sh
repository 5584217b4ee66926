#!/usr/bin/env bash
# Builds both programs, makes the demo data in demo-data/ and runs them on it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/ccache.sh
build=${INSPEX_DEMO_BUILD_DIR:-build-release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DINSPEX_BUILD_TESTS=OFF -DINSPEX_BUILD_BENCH=OFF \
  "${inspex_cmake_launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
# The ready demo: a target geodatabase and a VSA-KEK transfer made fresh each run, read back and summed up.
rm -rf demo-data
"$build/tools/inspex-demodata" demo-data
"$build/importwizard/Inspex" "$@"
"$build/importwizard/InspexVorta" "$@"
