#!/usr/bin/env bash
# The split and the workbook export of one generated county package, the
# Linux build natively beside the Windows build under Wine (an upper bound of
# a real Windows machine's figure), and the Windows window's start under Wine
# (from the start of meridora.exe to its window on the screen).
#   bench/windows_bench.sh [TRANSACTIONS] [WORKDIR]
# Default: 100 000 transactions in bench/out. Build both first
# (scripts/build.sh, scripts/windows/build.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tx="${1:-100000}"
work="${2:-$root/bench/out}/windows"
linux_build="${BUILD_DIR:-$root/build}"
win_build="${WIN_BUILD_DIR:-$root/build-win64}"
prefix="${MERIDORA_WIN64_PREFIX:-$("$root/scripts/windows/deps.sh" --print-prefix)}"
mkdir -p "$work"
input="$work/1465_transakcje_ceny.gpkg"
if [ ! -f "$input" ] || [ "$(cat "$work/.tx" 2>/dev/null)" != "$tx" ]; then
  "$linux_build/tools/gen_package" "$input" --transactions "$tx" --vertices 10 --county 1465
  echo "$tx" >"$work/.tx"
fi
echo "input: $input, $(($(stat -c %s "$input") / 1048576)) MB, $tx transactions"

# shellcheck source=../scripts/windows/wine_env.sh
source "$root/scripts/windows/wine_env.sh" "$prefix" "$win_build"

timeit() {  # label, command...
  local label="$1"; shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/.time" "$@" >/dev/null 2>"$work/.stderr" || { cat "$work/.stderr"; exit 1; }
  read -r secs user sys kb <"$work/.time"
  echo "$label: $secs s wall, $(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }') s CPU, peak $((kb / 1024)) MB"
}

run_both() {  # label, arguments after the program; INPUT and OUT stand for the files
  local label="$1"; shift
  for side in linux windows; do
    rm -rf "$work/$side"
    mkdir -p "$work/$side"
    cp "$input" "$work/$side/"
    local args=() a
    for a in "$@"; do
      a="${a//INPUT/$work/$side/$(basename "$input")}"
      args+=("${a//OUT/$work/$side/wynik.xlsx}")
    done
    sync
    if [ "$side" = linux ]; then
      timeit "$label, Linux natively" "$linux_build/meridora" "${args[@]}"
    else
      timeit "$label, Windows under Wine" wine "$win_build/meridora.exe" "${args[@]}"
    fi
  done
}

cat "$input" >/dev/null  # the page cache warm for both
wine cmd.exe /c exit >/dev/null 2>&1  # the Wine server up: its start is not the program's
run_both "split" --input INPUT
run_both "export" --input INPUT --export-xlsx OUT

# The window: started, then found viewable on a private display by its title.
xvfb-run -a -s "-screen 0 1920x1200x24" bash -c '
  wine cmd.exe /c exit >/dev/null 2>&1
  for round in 1 2 3; do
    start=$(date +%s.%N)
    wine "$1" >/dev/null 2>&1 &
    pid=$!
    for i in $(seq 3000); do  # bounded: 60 s
      id=$(xwininfo -root -tree 2>/dev/null | sed -n "s/^ *\(0x[0-9a-f]*\) \"MERIDORA | Rejestr.*/\1/p" | head -n 1)
      [ -n "$id" ] && xwininfo -id "$id" 2>/dev/null | grep -q IsViewable && break
      sleep 0.02
    done
    end=$(date +%s.%N)
    echo "window start under Wine, round $round: $(awk -v a="$start" -v b="$end" "BEGIN { printf \"%.2f\", b - a }") s"
    kill "$pid" 2>/dev/null; wineserver -k; wait "$pid" 2>/dev/null || true
    wine cmd.exe /c exit >/dev/null 2>&1
  done' _ "$win_build/meridora.exe"
