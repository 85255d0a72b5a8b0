#!/usr/bin/env bash
# The map of the market analysis screen on a Warsaw-scale generated package, on
# a private Xvfb display: the first map draw (points opened and placed), pan
# and zoom redraws (medians and worst cases) and the longest event-loop stall.
#   [BEFORE=DIR] bench/map_bench.sh [TRANSACTIONS] [GROUP] [-- WORKDIR]
# Default: 1 000 000 transactions, lokalowe, in bench/out (the package of the
# comparables benchmark of the same size is reused). With BEFORE, the first
# draw of another build side by side (see the end).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/warsaw_package.sh"
BUILD_TARGETS="map_bench" warsaw_package "$@"
group="${args[1]:-lokalowe}"
echo "$tx transactions: $(( $(stat -L -c %s "$input") / 1048576 )) MB; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
cat "$input" > /dev/null  # the page cache warm
/usr/bin/time -f "  (whole bench: %e s wall, peak %M KB)" \
  xvfb-run -a -s "-screen 0 1920x1200x24" "$build/map_bench" "$input" "$group"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

# Side by side with an earlier build (BEFORE=DIR holding its map_bench with
# its resources): the first map draw on every core and held to two, cold (no
# points index kept for the package) and warm (the index the cold run left).
map_pairing() {
  local bin="$build/map_bench" line
  [ "$prog" = before ] && bin="$BEFORE/map_bench"
  [ "$state" = cold ] && forget_points_index
  line="$(xvfb-run -a -s "-screen 0 1920x1200x24" "${pin[@]}" "$bin" "$input" "$group" | grep '^first map draw')"
  printf '  %-7s %-4s %-5s %s\n' "$prog" "$cores" "$state" "${line#first map draw }"
}
if [ -n "${BEFORE:-}" ]; then
  echo "First map draw, side by side:"
  each_pairing map_pairing
  echo "  load after: $(cut -d' ' -f1-3 /proc/loadavg)"
fi
