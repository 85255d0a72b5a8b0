#!/usr/bin/env bash
# The market analysis screen on the panel benchmark's generated package (300 000
# transactions by default), on a private Xvfb display, beside the command line's
# --analysis of the same group: the screen's first analysis may take at most
# the command line's time plus 300 ms.
#   bench/analysis_screen_bench.sh [GROUP] [WORKDIR]   (default lokalowe, bench/out/panel)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
group="${1:-lokalowe}"
work="${2:-$root/bench/out/panel}"
input="$work/1465_transakcje_ceny.gpkg"
mkdir -p "$work"
BUILD_DIR="$build_dir" BUILD_TARGET="analysis_screen_bench meridora gen_package" "$root/scripts/build.sh"
# The panel benchmark's package when it is there; otherwise one of the same size.
[ -f "$input" ] || "$build_dir/tools/gen_package" "$input" --transactions 300000 --county 1465 >/dev/null
export XDG_DATA_HOME="$work/xdg"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
cat "$input" > /dev/null  # the page cache warm for both alike
for i in 1 2 3; do
  /usr/bin/time -f "%e" -o "$work/.time" "$build_dir/meridora" --input "$input" --analysis "$group" --from 2000-01 >/dev/null
  echo "command line --analysis $group: $(awk '{ printf "%.0f", $1 * 1000 }' "$work/.time") ms"
done
xvfb-run -a -s "-screen 0 1920x1200x24" "$build_dir/analysis_screen_bench" "$input" "$group"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
