#!/usr/bin/env bash
# Builds MERIDORA RCN for Windows (x86_64-w64-mingw32) and packs the zip a
# valuer unpacks and runs:
#   scripts/windows/build.sh     the libraries (deps.sh, from its cache when built),
#                                meridora.exe and the test binaries into build-win64/,
#                                then build-win64/MERIDORA-RCN-win64.zip
# BUILD_DIR, BUILD_TYPE (default Release) and JOBS may be set; NO_ZIP=1 stops
# after the build.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build_dir="${BUILD_DIR:-$root/build-win64}"
build_type="${BUILD_TYPE:-Release}"
mingw=x86_64-w64-mingw32

# deps.sh prints the prefix as its last line, building only what is missing.
prefix="${MERIDORA_WIN64_PREFIX:-$("$here/deps.sh" | tail -n 1)}"
[ -f "$prefix/.complete" ] || { echo "Biblioteki dla Windows nie są zbudowane: $prefix" >&2; exit 1; }
export MERIDORA_WIN64_PREFIX="$prefix"

mkdir -p "$build_dir"
stamp="$build_dir/.configured-with"
wanted="type=$build_type prefix=$prefix"
if [ ! -f "$build_dir/build.ninja" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$wanted" ]; then
  rm -f "$build_dir/CMakeCache.txt"
  cmake -S "$root" -B "$build_dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$here/mingw64.cmake" -DMERIDORA_WIN64_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE="$build_type" -DMERIDORA_BUILD_BENCH=OFF >/dev/null
  printf '%s\n' "$wanted" >"$stamp"
fi
cmake --build "$build_dir" -- -j"${JOBS:-$(nproc)}" --quiet | sed "/^ninja: no work to do/d"
[ "${NO_ZIP:-0}" = 1 ] && exit 0

# ---------------------------------------------------------------- the zip
stage="$build_dir/zip/MERIDORA-RCN"
rm -rf "$build_dir/zip"
mkdir -p "$stage"

"$mingw-strip" -o "$stage/meridora.exe" "$build_dir/meridora.exe"
cp "$root"/resources/teryt_powiaty.json "$root"/resources/teryt_gminy.json \
  "$root"/resources/logo_meridora.png "$root"/resources/logo_meridora.ico "$stage/"
# Poland's time zone, which dates the deeds (zoneinfo/ beside the program).
mkdir -p "$stage/zoneinfo/Europe"
cp "$root/resources/zoneinfo/Europe/Warsaw" "$stage/zoneinfo/Europe/"
# Notepad reads UTF-8 with a byte-order mark and Windows line ends without a guess.
{ printf '\xef\xbb\xbf'; sed 's/$/\r/' "$here/CZYTAJ.txt"; } >"$stage/CZYTAJ.txt"

# The DLLs the program needs, found from its imports and theirs: a DLL of the
# prefix or of the compiler's runtime is shipped; one that Wine provides is
# the system's; anything else is missing and stops the build.
RUNTIME_DLLS="$(cat "$build_dir/runtime-dlls.txt")" \
  "$here/collect_dlls.sh" "$stage/meridora.exe" "$stage" "$prefix/bin"

# Tcl's and Tk's script libraries, which the program points Tcl at (lib/ beside it).
mkdir -p "$stage/lib"
cp -r "$prefix/lib/tcl8.6" "$prefix/lib/tk8.6" "$stage/lib/"
rm -rf "$stage/lib/tk8.6/demos" "$stage/lib/tk8.6/images"
# PROJ's database, which the program points PROJ at (proj/ beside it).
mkdir -p "$stage/proj"
cp "$prefix/share/proj/proj.db" "$stage/proj/"

zip="$build_dir/MERIDORA-RCN-win64.zip"
rm -f "$zip"
(cd "$build_dir/zip" && zip -qr -9 -X "$zip" MERIDORA-RCN)
echo "$zip ($(du -h "$zip" | cut -f1))"
