#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# but only those that are missing, so a second call costs a few milliseconds.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config
  libsqlite3-dev sqlite3
  libcli11-dev nlohmann-json3-dev
  libcurl4-openssl-dev libssl-dev curl openssl
  libzip-dev zip unzip
  libxlsxwriter-dev libexpat1-dev zlib1g-dev
  libcairo2-dev libpango1.0-dev libpixman-1-dev
  tcl8.6-dev tk8.6-dev libx11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth fonts-dejavu-core fonts-noto-color-emoji
  gdal-bin python3 python3-openpyxl poppler-utils
)

# One dpkg-query for all packages keeps a no-op call fast.
installed="$(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null | awk '/install ok installed/ {print $1}')"
missing=()
for p in "${PACKAGES[@]}"; do
  if ! grep -qx -- "$p" <<<"$installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Instaluję brakujące pakiety: ${missing[*]}" >&2
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
