#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the programs need, and makes the
# German locale (de_DE.UTF-8) for a test run as on a machine set to German.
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
  # Qt's own texts (file and folder dialogs, standard buttons) in the user's language
  qt6-translations-l10n
  libgl-dev
  # XML, geodatabases, images; the PostgreSQL client library (bulk loads of the enterprise target)
  libexpat1-dev libgdal-dev gdal-bin libjpeg-dev zlib1g-dev libpng-dev libpq-dev
  # fonts with Arial metrics for drawing and printing
  fonts-liberation2
  # PDF checks of the print-out tests (pdfinfo, pdftoppm)
  poppler-utils
  # headless display for the demo run and the window-stacking test (xwininfo reads the order)
  xvfb xauth x11-utils
  # PostgreSQL with PostGIS: the enterprise geodatabase target; the tests start servers of their own
  postgresql-15 postgresql-15-postgis-3
  # locale sources: the tests build a decimal-comma locale of their own (localedef); locale-gen makes
  # the German one of the machine
  locales
)

# The tests' PostgreSQL servers run as this unprivileged user when the tests run as root (the server
# refuses to run as root). It owns nothing but the servers' temporary folders.
ensure_server_user() {
  if [ "$(id -u)" -eq 0 ] && ! id inspexpg >/dev/null 2>&1; then
    useradd --system --no-create-home --shell /usr/sbin/nologin inspexpg
  fi
}

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# The locale of "LC_ALL=de_DE.UTF-8 bash scripts/test.sh": named in /etc/locale.gen (so that a later
# locale-gen keeps it) and compiled beside the machine's other locales.
has_german_locale() { locale -a 2>/dev/null | grep -ix 'de_DE\.utf-\?8' >/dev/null; }
ensure_german_locale() {
  if has_german_locale; then
    return 0
  fi
  echo "setup: making the locale de_DE.UTF-8"
  if ! grep -qE '^de_DE\.UTF-8[[:space:]]+UTF-8' /etc/locale.gen 2>/dev/null; then
    if grep -qE '^#[[:space:]]*de_DE\.UTF-8[[:space:]]+UTF-8' /etc/locale.gen 2>/dev/null; then
      $SUDO sed -i -E 's/^#[[:space:]]*(de_DE\.UTF-8[[:space:]]+UTF-8)/\1/' /etc/locale.gen
    else
      echo "de_DE.UTF-8 UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
    fi
  fi
  $SUDO locale-gen --keep-existing >/dev/null
  if ! has_german_locale; then
    echo "setup: the locale de_DE.UTF-8 could not be made (locale-gen)" >&2
    exit 1
  fi
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
ensure_server_user
ensure_german_locale
