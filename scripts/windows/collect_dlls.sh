#!/usr/bin/env bash
# collect_dlls.sh PROGRAM.exe FOLDER DLL_DIR...
# Copies into FOLDER (stripped) every DLL that PROGRAM imports, and every DLL
# those import in turn, found in the DLL_DIRs or the compiler's runtime folders.
# RUNTIME_DLLS (names, blank-separated) are taken as imports too: the program
# opens those itself when it first needs them.
# A DLL found in neither but provided by Wine is the system's own and stays
# out; any other is missing and fails the run, naming the DLL that wants it.
set -euo pipefail
mingw=x86_64-w64-mingw32
exe="$1" dest="$2"
shift 2
dirs=("$@")
for lib in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  f="$("$mingw-g++-posix" -print-file-name="$lib")"
  [ "$f" != "$lib" ] && dirs+=("$(dirname "$f")")
done
dirs+=("/usr/$mingw/lib" "/usr/$mingw/bin")
wine_dlls=(/usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/wine/x86_64-windows /usr/lib64/wine/x86_64-windows)

imports() { "$mingw-objdump" -p "$1" | sed -n 's/^\s*DLL Name: //p'; }

find_dll() {
  local name="$1" d f
  for d in "${dirs[@]}"; do
    # Windows names ignore case; the files in the prefix keep theirs.
    f="$(find "$d" -maxdepth 1 -iname "$name" -print -quit 2>/dev/null || true)"
    [ -n "$f" ] && { echo "$f"; return 0; }
  done
  return 1
}

is_system_dll() {
  local d
  [[ "${1,,}" == api-ms-win-* || "${1,,}" == ext-ms-* ]] && return 0
  for d in "${wine_dlls[@]}"; do
    [ -n "$(find "$d" -maxdepth 1 -iname "$1" -print -quit 2>/dev/null || true)" ] && return 0
  done
  return 1
}

declare -A seen=()
queue=("$exe")
missing=0
for name in ${RUNTIME_DLLS:-}; do
  if path="$(find_dll "$name")"; then
    seen[${name,,}]=1
    "$mingw-strip" -o "$dest/$(basename "$path")" "$path"
    queue+=("$path")
  else
    echo "Brak biblioteki $name (otwieranej przez program)" >&2
    missing=1
  fi
done
while ((${#queue[@]})); do
  file="${queue[0]}"
  queue=("${queue[@]:1}")
  while read -r name; do
    [ -n "$name" ] || continue
    key="${name,,}"
    [ -n "${seen[$key]:-}" ] && continue
    seen[$key]=1
    if path="$(find_dll "$name")"; then
      "$mingw-strip" -o "$dest/$(basename "$path")" "$path"
      queue+=("$path")
    elif ! is_system_dll "$name"; then
      echo "Brak biblioteki $name (potrzebnej dla $(basename "$file"))" >&2
      missing=1
    fi
  done < <(imports "$file")
done
exit "$missing"
