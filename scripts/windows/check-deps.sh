#!/usr/bin/env bash
# Checks the Windows libraries end to end: builds check/ with our toolchain
# file against deps.sh's prefix and runs it under Wine (the Tk part on Xvfb).
# It writes a PDF with Polish text through cairo and pango, transforms a
# Warsaw point to EPSG:2180 with PROJ, asks curl for Schannel, writes a
# workbook and reads it back through libzip and expat, runs a GoogleTest
# binary, and shows and closes a ttk window.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
prefix="$("$here/deps.sh" --print-prefix)"
if [ ! -f "$prefix/.complete" ]; then
  echo "Brak zbudowanych bibliotek w $prefix: najpierw scripts/windows/deps.sh." >&2
  exit 1
fi
cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/meridora"

# Every Wine process of the run shares one display: a wineserver started
# without one keeps that session's windows unmapped, even for a later
# process that has a display.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a "$0" "$@"
fi

wine="${WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}"
wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver64)"
# A Wine prefix of our own, kept between runs (a fresh one costs seconds);
# no Mono or Gecko install prompts.
export WINEPREFIX="${WINEPREFIX:-$cache_root/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

# Wine maps the Linux root to drive Z:.
winpath() { printf 'Z:%s' "${1//\//\\}"; }
export WINEPATH
WINEPATH="$(winpath "$prefix/bin")"
# A server left from a run without a display would be reused: let it end.
"$wineserver" -w 2>/dev/null || true

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cmake -S "$here/check" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$here/mingw64.cmake" -DMERIDORA_WIN64_PREFIX="$prefix" >"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log" >&2; exit 1; }
cmake --build "$work/build" >>"$work/cmake.log" 2>&1 || { tail -n 40 "$work/cmake.log" >&2; exit 1; }

"$wine" "$work/build/check-deps.exe" core --out "$(winpath "$work")" \
  --proj-data "$(winpath "$prefix/share/proj")"
if command -v pdftotext >/dev/null; then
  text="$(pdftotext "$work/check.pdf" - | tr -d '\f')"
  if [ "$text" != "Zażółć gęślą jaźń" ]; then
    echo "BŁĄD: PDF zawiera '$text'" >&2
    exit 1
  fi
  echo "PDF: tekst odczytany przez pdftotext"
fi
# The GoogleTest binary through CTest, as the toolchain's emulator runs it.
ctest --test-dir "$work/build" --output-on-failure >"$work/ctest.log" 2>&1 ||
  { cat "$work/ctest.log" >&2; exit 1; }
grep "tests passed" "$work/ctest.log"
TCL_LIBRARY="$(winpath "$prefix/lib/tcl8.6")" TK_LIBRARY="$(winpath "$prefix/lib/tk8.6")" \
  "$wine" "$work/build/check-deps.exe" tk
# Let the session end while the display is still there.
"$wineserver" -w 2>/dev/null || true
echo "Biblioteki dla Windows działają pod Wine."
