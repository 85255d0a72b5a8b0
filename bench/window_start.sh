#!/usr/bin/env bash
# Start-up time of the window: from exec to the main window on screen with an idle
# event loop, on a private Xvfb display. Usage: bench/window_start.sh [runs]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
BUILD_DIR="$build_dir" BUILD_TARGET=window_start_bench "$root/scripts/build.sh"
runs="${1:-10}"
out="$(xvfb-run -a -s "-screen 0 1920x1200x24" bash -c '
  for i in $(seq "$1"); do "$2/window_start_bench"; done' _ "$runs" "$build_dir")"
echo "$out"
echo "$out" | sed -n 's/.*since exec \([0-9]*\) ms.*/\1/p' | sort -n |
  awk '{ t[NR] = $1 } END { printf "runs %d, exec to idle window: min %d ms, median %d ms, max %d ms\n",
                                    NR, t[1], t[int((NR + 1) / 2)], t[NR] }'
