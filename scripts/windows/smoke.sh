#!/usr/bin/env bash
# The zip as a valuer gets it: unpacked into a fresh folder, its meridora.exe
# (with nothing but what the zip carries) splits the example package under
# Wine, and the summary must equal the Linux build's, the folders of the
# paths aside. Build both first (build.sh here, scripts/build.sh for Linux).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build_dir="${BUILD_DIR:-$root/build-win64}"
zip="$build_dir/MERIDORA-RCN-win64.zip"
linux_program="${LINUX_MERIDORA:-$root/build/meridora}"
prefix="${MERIDORA_WIN64_PREFIX:-$("$here/deps.sh" --print-prefix)}"
[ -f "$zip" ] || { echo "Brak $zip: najpierw scripts/windows/build.sh" >&2; exit 1; }
[ -x "$linux_program" ] || BUILD_TARGET=meridora "$root/scripts/build.sh" >&2

# shellcheck source=wine_env.sh
source "$here/wine_env.sh" "$prefix" "$build_dir"
# Only what the zip carries: no DLL folders, no Tcl or PROJ data from the prefix.
unset WINEPATH TCL_LIBRARY TK_LIBRARY PROJ_DATA

work="$(mktemp -d /tmp/meridora-smoke.XXXXXX)"
trap 'rm -rf "$work"' EXIT
unzip -q "$zip" -d "$work/zip"
mkdir -p "$work/linux" "$work/windows"
package=0264_transakcje_ceny.gpkg
cp "$root/examples/$package" "$work/linux/"
cp "$root/examples/$package" "$work/windows/"

# Paths aside: a line that names a file keeps only the file's name.
names_only() { sed -E 's#^[^ ].*[/\\]([^/\\]+)$#\1#'; }

"$linux_program" --input "$work/linux/$package" | names_only >"$work/linux.txt"
(cd "$work/windows" && wine "$work/zip/MERIDORA-RCN/meridora.exe" --input "$(winepath -w "$work/windows/$package")") |
  tr -d '\r' | names_only >"$work/windows.txt"

if ! diff -u "$work/linux.txt" "$work/windows.txt"; then
  echo "Podsumowanie programu dla Windows różni się od podsumowania wersji dla Linuksa." >&2
  exit 1
fi
for f in "$work"/linux/*_transakcje_ceny_*.gpkg; do
  [ -f "$work/windows/$(basename "$f")" ] || { echo "Brak pliku wynikowego $(basename "$f") pod Windows" >&2; exit 1; }
done
echo "Zgodne podsumowania ($(grep -c . "$work/linux.txt") wierszy): $(head -n 1 "$work/windows.txt") …"
