#!/usr/bin/env bash
# The results panel on a big generated county package, on a private Xvfb display.
#   bench/panel_bench.sh [TRANSACTIONS] [WORKDIR]     (default 300 000 in bench/out)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
tx="${1:-300000}"
work="${2:-$root/bench/out/panel}"
mkdir -p "$work"
BUILD_DIR="$build_dir" BUILD_TARGET=panel_bench "$root/scripts/build.sh"
input="$work/1465_transakcje_ceny.gpkg"
if [ "$(cat "$work/.tx" 2>/dev/null)" != "$tx" ]; then rm -f "$input"; fi
echo "$tx" > "$work/.tx"
xvfb-run -a -s "-screen 0 1920x1200x24" "$build_dir/panel_bench" "$input" "$tx"
