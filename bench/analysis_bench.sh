#!/usr/bin/env bash
# The market analysis of each group against the transaction workbook export
# of the same generated package (which reads the same rows), side by side in
# one run, with peak memory. Target: the analysis at most 0.3 of the export.
#   bench/analysis_bench.sh [TRANSACTIONS...] [-- WORKDIR]
# Default: 100 000 and 1 000 000 transactions (Warsaw scale) in bench/out.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
sizes=()
work="$root/bench/out"
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then work="$2"; shift 2; continue; fi
  sizes+=("$1"); shift
done
[ ${#sizes[@]} -gt 0 ] || sizes=(100000 1000000)
mkdir -p "$work"
BUILD_TARGET="meridora gen_package" "$root/scripts/build.sh" >/dev/null
gen="${BUILD_DIR:-$root/build}/tools/gen_package"
meridora="${BUILD_DIR:-$root/build}/meridora"

# Precinct names come from a cache in the user data folder; keep the real one out of it.
export XDG_DATA_HOME="$work/xdg"

timeit() {  # label, command...
  local label="$1"; shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/.time" "$@" >/dev/null 2>"$work/.stderr" || { cat "$work/.stderr"; exit 1; }
  read -r secs user sys kb < "$work/.time"
  printf '  %-34s %7.2f s wall %7.2f s CPU  peak %5d MB\n' "$label" "$secs" "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" $((kb / 1024))
  last_secs=$secs
}

for tx in "${sizes[@]}"; do
  input="$work/analysis_${tx}_1465_transakcje_ceny.gpkg"
  [ -f "$input" ] || "$gen" "$input" --transactions "$tx" --county 1465 >/dev/null
  echo "$tx transactions: $(( $(stat -L -c %s "$input") / 1048576 )) MB; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  cat "$input" > /dev/null  # the page cache warm for every run alike
  rm -rf "$XDG_DATA_HOME" "$work/analysis.xlsx"
  # Once first, so both runs find the precinct cache filled.
  "$meridora" --input "$input" --export-xlsx "$work/analysis.xlsx" >/dev/null 2>&1
  timeit "--export-xlsx" "$meridora" --input "$input" --export-xlsx "$work/analysis.xlsx"
  export_secs=$last_secs
  for group in niezabudowane zabudowane_bez_lokali lokalowe; do
    timeit "--analysis $group" "$meridora" --input "$input" --analysis "$group" --from 2000-01
    awk -v a="$last_secs" -v e="$export_secs" 'BEGIN { printf "  %-34s %7.2f of the export\n", "", a / e }'
  done
  timeit "--analysis lokalowe, all four files" "$meridora" --input "$input" --analysis lokalowe --from 2000-01 \
    --analysis-json "$work/a.json" --analysis-csv "$work/a.csv" --analysis-xlsx "$work/a.xlsx" --analysis-pdf "$work/a.pdf"
  echo "  load after: $(cut -d' ' -f1-3 /proc/loadavg)"
done
