#!/usr/bin/env bash
# Installs the Debian packages the build needs (and, with --test, what the
# tests and benchmarks need too), but only those that are missing, so a
# second call costs a few milliseconds.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config
  libsqlite3-dev sqlite3
  libcli11-dev nlohmann-json3-dev
  libcurl4-openssl-dev libssl-dev curl openssl ca-certificates
  libzip-dev zip unzip libminizip-dev
  libxlsxwriter-dev libexpat1-dev zlib1g-dev libisal-dev
  libcairo2-dev libpango1.0-dev libpixman-1-dev
  libproj-dev proj-data
  libcctz-dev tzdata
  # tk8.6.pc requires "tcl", a name only tcl-dev provides.
  tcl8.6-dev tk8.6-dev tcl-dev tk-dev libx11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-dejavu-core fonts-noto-color-emoji
  util-linux
)
# Readers and tools that check what we write: GDAL opens the packages,
# openpyxl and LibreOffice the workbooks, poppler the PDF reports, numpy the
# analysis's trend by an independent least squares.
TEST_PACKAGES=(
  xvfb xauth
  gdal-bin python3 python3-openpyxl python3-numpy poppler-utils
  libreoffice-calc-nogui
)

if [ "${1:-}" = "--test" ]; then
  PACKAGES+=("${TEST_PACKAGES[@]}")
fi

# One dpkg-query for all packages keeps a no-op call fast. It exits non-zero
# when it has never heard of one of them (a fresh machine), which must not
# end the script: the missing ones are what we are here to install.
installed="$({ dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true; } |
  awk '/install ok installed/ {sub(/:.*/, "", $1); print $1}')"
missing=()
for p in "${PACKAGES[@]}"; do
  if ! grep -qx -- "$p" <<<"$installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Instaluję brakujące pakiety: ${missing[*]}" >&2
  SUDO=()
  if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi
  # sudo drops the environment, so the frontend goes through env.
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o Dpkg::Use-Pty=0 --no-install-recommends "${missing[@]}"
  echo "Zainstalowano: ${missing[*]}" >&2
fi
