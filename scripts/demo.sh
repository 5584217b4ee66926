#!/usr/bin/env bash
# Builds both programs and runs them on the demo data.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${INSPEX_DEMO_BUILD_DIR:-build-release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DINSPEX_BUILD_TESTS=OFF -DINSPEX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
"$build/importwizard/Inspex" "$@"
"$build/importwizard/InspexVorta" "$@"
