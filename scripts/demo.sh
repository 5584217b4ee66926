#!/usr/bin/env bash
# Builds both programs, makes the demo data in demo-data/, imports it with the engine in both editions,
# writes a settings file for the wizard and starts the wizard with it (with a display), or drives the
# wizard offscreen through the demo import as a user would (without one).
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
# The import engine over the demo transfer, once per edition, each into a target of its own
# (demo-engine.gdb, demo-vorta.gdb): demo.gdb stays as made, for the wizard's import.
"$build/tools/inspex-import-demo" demo-data
"$build/tools/inspexvorta-import-demo" demo-data
# The wizard's settings file: the demo target, the transfer, the media folder and a coding system.
# With the comparison with GIS data on, page 1 loads the map of the pipe-assignment window and page 4b
# analyses the inspections against it.
demo=$(pwd)/demo-data
printf '; Inspex demo\r\nkavenodatabase=%s\r\ncodingsystem=2 - VSA-KEK 2017\r\nvideopath=%s\r\nimportxtf=%s\r\nCompareWithGisData=1\r\n' \
  "$demo/demo.gdb" "$demo" "$demo/demo.xtf" > demo-data/Inspex-demo.ini
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  echo "Inspex: demo-data/Inspex-demo.ini (Weiter > ... Import!; die Auswahllisten-Fragen erscheinen)"
  "$build/importwizard/Inspex" demo-data/Inspex-demo.ini "$@"
else
  # A virtual display of 8 bits per pixel (the default of older xvfb-run) leaves Qt unable to paint:
  # windows and drop-down lists stay black. 24 bits work.
  echo "Keine Anzeige / no display: for the windows run  xvfb-run -a -s '-screen 0 1280x1024x24' bash scripts/demo.sh"
  echo "Offscreen-Durchlauf des Assistenten / offscreen run of the wizard:"
  "$build/tools/inspex-wizard-demo" demo-data/Inspex-demo.ini
  "$build/tools/inspexvorta-wizard-demo" demo-data/Inspex-demo.ini
fi
