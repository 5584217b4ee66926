#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the programs need.
# Idempotent: quiet and quick when everything is present already.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config
  # compiler cache and a fast linker
  ccache lld
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # Qt 6: core, gui, widgets, sql drivers, print support, offscreen platform
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6sql6-psql libqt6sql6-odbc
  libgl-dev
  # XML, geodatabases, images
  libexpat1-dev libgdal-dev gdal-bin libjpeg-dev zlib1g-dev libpng-dev
  # fonts with Arial metrics for drawing and printing
  fonts-liberation2
  # headless display for the demo run
  xvfb xauth
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
