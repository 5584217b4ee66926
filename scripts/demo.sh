#!/usr/bin/env bash
# Builds both programs, makes the demo data in demo-data/, imports it with the engine in both editions
# and runs the programs.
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
# The import engine over the demo transfer, once per edition, each into a target of its own.
"$build/tools/inspex-import-demo" demo-data
"$build/tools/inspexvorta-import-demo" demo-data
"$build/importwizard/Inspex" "$@"
"$build/importwizard/InspexVorta" "$@"
