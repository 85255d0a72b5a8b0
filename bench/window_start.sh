#!/usr/bin/env bash
# Start-up time of the window: from exec to the main window on screen with an idle
# event loop, on a private Xvfb display, beside a bare wish doing the same (Tk's own
# floor) in the same rounds. Run as root, it also measures both as an unprivileged
# user: Xlib keeps no Compose table cache for root, and users are never root.
# Usage: bench/window_start.sh [rounds]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
BUILD_DIR="$build_dir" BUILD_TARGET=window_start_bench "$root/scripts/build.sh"
rounds="${1:-15}"
command -v wish >/dev/null || { echo "wish is not installed" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
printf 'update\nputs "since exec [expr {[clock milliseconds] - $::env(MERIDORA_T0)}] ms"\nexit\n' >"$work/idle.tcl"
chmod 644 "$work/idle.tcl"
as_user=()
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  mkdir -p "$work/home" && chown 65534:65534 "$work/home"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work/home")
fi
out="$(xvfb-run -a -s "-screen 0 1920x1200x24 -ac" bash -c '
  bench="$1/window_start_bench"; tcl="$2"; rounds="$3"; shift 3
  wish_run() { MERIDORA_T0=$(date +%s%3N) "$@" wish "$tcl"; }
  for i in $(seq "$rounds"); do
    echo "program $("$bench" | sed -n "s/.*since exec \([0-9]*\) ms.*/\1/p")"
    echo "wish $(wish_run | sed -n "s/since exec \([0-9]*\) ms/\1/p")"
    if [ $# -gt 0 ]; then
      echo "program_user $("$@" "$bench" | sed -n "s/.*since exec \([0-9]*\) ms.*/\1/p")"
      echo "wish_user $(wish_run "$@" | sed -n "s/since exec \([0-9]*\) ms/\1/p")"
    fi
  done' _ "$build_dir" "$work/idle.tcl" "$rounds" "${as_user[@]}")"
for what in program wish program_user wish_user; do
  echo "$out" | awk -v w="$what" '$1 == w { print $2 }' | sort -n |
    awk -v w="$what" '{ t[NR] = $1 } END { if (NR) printf "%-13s exec to idle window: min %d ms, median %d ms, max %d ms (%d runs)\n",
                                                 w, t[1], t[int((NR + 1) / 2)], t[NR], NR }'
done
