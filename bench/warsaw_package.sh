# Sourced by the benchmarks that share the Warsaw-scale comparables package.
# Reads "[ARG ...] [-- WORKDIR]" from "$@" into `args` and `work` (default
# bench/out), builds BUILD_TARGETS with gen_package, and sets `build` and
# `input`: the package of $1 transactions (default 1 000 000), made when missing.
# The caller sets `root` first.
warsaw_package() {
  args=()
  work="$root/bench/out"
  while [ $# -gt 0 ]; do
    if [ "$1" = "--" ]; then work="$2"; shift 2; continue; fi
    args+=("$1"); shift
  done
  tx="${args[0]:-1000000}"
  mkdir -p "$work"
  build="${BUILD_DIR:-$root/build}"
  BUILD_DIR="$build" BUILD_TARGET="$BUILD_TARGETS gen_package" "$root/scripts/build.sh" >/dev/null
  input="$work/comparables_${tx}_1465_transakcje_ceny.gpkg"
  [ -f "$input" ] || "$build/tools/gen_package" "$input" --transactions "$tx" --county 1465 >/dev/null
  # Precinct names come from a cache in the user data folder; keep the real one out of it.
  export XDG_DATA_HOME="$work/xdg"
}

# Calls "$@" once for each pairing of a core count (all, then 2), a points
# index state (cold: none kept for the package; warm: the one the cold run
# left) and a build (before, after: they take turns), with `cores`, `state`,
# `prog` and `pin` (the taskset prefix) set.
each_pairing() {
  for cores in all 2; do
    pin=()
    [ "$cores" = 2 ] && pin=(taskset -c 0,1)
    for state in cold warm; do
      for prog in before after; do
        "$@"
      done
    done
  done
}
# The points index kept for the package, beside it or in the user data folder, removed.
forget_points_index() {
  rm -f "$input.meridora-index"
  rm -rf "$XDG_DATA_HOME/MERIDORA RCN/indeksy"
}
