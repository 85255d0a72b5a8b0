#!/usr/bin/env bash
# The market analysis screen on the panel benchmark's generated package (300 000
# transactions by default) or on a package given, on a private Xvfb display,
# side by side in one run with the command line's --analysis of the same group:
# the screen's first analysis, from the click to the figures shown, may take at
# most the command line's time plus 300 ms; a filter change after the rest of
# the data is read, at most 200 ms. Run on all cores, then held to two.
#   bench/analysis_screen_bench.sh [GROUP] [WORKDIR | PACKAGE.gpkg]   (default lokalowe, bench/out/panel)
# BEFORE_BENCH (another build's analysis_screen_bench) and BEFORE_MERIDORA (its
# meridora) are timed alongside, for a build before a change. CPU_SETS lists the
# taskset CPU lists to run under ("all" for no limit; default "all 0,1").
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
group="${1:-lokalowe}"
where="${2:-$root/bench/out/panel}"
if [[ "$where" == *.gpkg ]]; then
  # A package given is only read; what the window writes goes to bench/out.
  input="$where"
  work="$root/bench/out/analysis_screen"
else
  work="$where"
  input="$work/1465_transakcje_ceny.gpkg"
fi
mkdir -p "$work"
BUILD_DIR="$build_dir" BUILD_TARGET="analysis_screen_bench meridora gen_package" "$root/scripts/build.sh"
# The panel benchmark's package when it is there; otherwise one of the same size.
[ -f "$input" ] || "$build_dir/tools/gen_package" "$input" --transactions 300000 --county 1465 >/dev/null
export XDG_DATA_HOME="$work/xdg"
echo "package: $input ($(du -h "$input" | cut -f1)), group $group"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
cat "$input" > /dev/null  # the page cache warm for all alike

on_cpus() {  # on_cpus CPUS COMMAND...
  if [ "$1" = all ]; then shift; "$@"; else local cpus="$1"; shift; taskset -c "$cpus" "$@"; fi
}
command_line() {  # command_line LABEL MERIDORA CPUS
  local times=()
  for _ in 1 2 3; do
    on_cpus "$3" /usr/bin/time -f "%e" -o "$work/.time" "$2" --input "$input" --analysis "$group" --from 2000-01 >/dev/null
    times+=("$(awk '{ printf "%.0f", $1 * 1000 }' "$work/.time")")
  done
  echo "$1 command line --analysis $group: ${times[*]} ms"
}
window() {  # window LABEL BENCH CPUS
  echo "$1 window:"
  on_cpus "$3" xvfb-run -a -s "-screen 0 1920x1200x24" "$2" "$input" "$group" | sed 's/^/  /'
}

for cpus in ${CPU_SETS:-all 0,1}; do
  echo "== cpus: $cpus"
  command_line "this build" "$build_dir/meridora" "$cpus"
  [ -z "${BEFORE_MERIDORA:-}" ] || command_line "before" "$BEFORE_MERIDORA" "$cpus"
  window "this build" "$build_dir/analysis_screen_bench" "$cpus"
  [ -z "${BEFORE_BENCH:-}" ] || window "before" "$BEFORE_BENCH" "$cpus"
  command_line "this build, again" "$build_dir/meridora" "$cpus"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
