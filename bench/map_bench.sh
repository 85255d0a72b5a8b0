#!/usr/bin/env bash
# The map of the market analysis screen on a Warsaw-scale generated package, on
# a private Xvfb display: the first map draw (points opened and placed), pan
# and zoom redraws (medians and worst cases) and the longest event-loop stall.
#   bench/map_bench.sh [TRANSACTIONS] [GROUP] [-- WORKDIR]
# Default: 1 000 000 transactions, lokalowe, in bench/out (the package of the
# comparables benchmark of the same size is reused).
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
