#!/usr/bin/env bash
# The map of the market analysis screen on a Warsaw-scale generated package, on
# a private Xvfb display: the first map draw (points opened and placed), pan
# and zoom redraws (medians and worst cases) and the longest event-loop stall.
#   bench/map_bench.sh [TRANSACTIONS] [GROUP] [-- WORKDIR]
# Default: 1 000 000 transactions, lokalowe, in bench/out (the package of the
# comparables benchmark of the same size is reused).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
args=()
work="$root/bench/out"
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then work="$2"; shift 2; continue; fi
  args+=("$1"); shift
done
tx="${args[0]:-1000000}"
group="${args[1]:-lokalowe}"
mkdir -p "$work"
build="${BUILD_DIR:-$root/build}"
BUILD_DIR="$build" BUILD_TARGET="map_bench gen_package" "$root/scripts/build.sh" >/dev/null
input="$work/comparables_${tx}_1465_transakcje_ceny.gpkg"
[ -f "$input" ] || "$build/tools/gen_package" "$input" --transactions "$tx" --county 1465 >/dev/null
export XDG_DATA_HOME="$work/xdg"
echo "$tx transactions: $(( $(stat -L -c %s "$input") / 1048576 )) MB; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
cat "$input" > /dev/null  # the page cache warm
/usr/bin/time -f "  (whole bench: %e s wall, peak %M KB)" \
  xvfb-run -a -s "-screen 0 1920x1200x24" "$build/map_bench" "$input" "$group"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
