#!/usr/bin/env bash
# The batch of counties against the same counties one after another: 20
# generated county packages served from the loopback stand-in with a
# bandwidth limit per connection, so downloads take real time. Reports the
# batch's wall time and peak memory (--jobs 4) against the sum of single-county
# runs (download, split, statistics workbook) made one at a time.
#   bench/batch_bench.sh [TRANSACTIONS_PER_COUNTY [BYTES_PER_SECOND]] [-- WORKDIR]
# Default: 20 000 transactions per county, 4 000 000 bytes/s, in bench/out/batch.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
args=()
work="$root/bench/out/batch"
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then work="$2"; shift 2; continue; fi
  args+=("$1"); shift
done
tx="${args[0]:-20000}"
rate="${args[1]:-4000000}"
mkdir -p "$work/srv"
BUILD_TARGET="meridora gen_package batch_server" "$root/scripts/build.sh" >/dev/null
build="${BUILD_DIR:-$root/build}"
meridora="$build/meridora"
export XDG_DATA_HOME="$work/xdg"

# The first 20 counties of Mazovia, each a package of its own.
codes=(1401 1402 1403 1404 1405 1406 1407 1408 1409 1410 1411 1412 1413 1414 1415 1416 1417 1418 1419 1420)
for code in "${codes[@]}"; do
  zip="$work/srv/${code}_transakcje_ceny.gpkg.zip"
  [ -f "$zip" ] && continue
  gpkg="$work/srv/${code}_transakcje_ceny.gpkg"
  "$build/tools/gen_package" "$gpkg" --transactions "$tx" --county "$code" --seed "${code#0}" >/dev/null
  (cd "$work/srv" && /usr/bin/python3 -c 'import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z: z.write(sys.argv[2])' "$(basename "$zip")" "$(basename "$gpkg")")
  rm -f "$gpkg"
done
total_mb=$(du -cm "$work"/srv/*.zip | tail -1 | cut -f1)

"$build/batch_server" "$work/srv" "$rate" >"$work/url" &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$work/url" ] && break; sleep 0.1; done
url="$(head -1 "$work/url")"

echo "20 counties, $tx transactions each, $total_mb MB of archives, $rate bytes/s per connection; $(nproc) cores"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"

# One county at a time, each its own run: the steps one after another.
rm -rf "$work/single"
sum=0
for code in "${codes[@]}"; do
  /usr/bin/time -f "%e %M" -o "$work/.time" "$meridora" --batch "$code" --folder "$work/single" --stats \
    --jobs 1 --source-url "$url" >/dev/null 2>"$work/.stderr" || { cat "$work/.stderr"; exit 1; }
  read -r secs kb < "$work/.time"
  sum=$(awk -v a="$sum" -v b="$secs" 'BEGIN { print a + b }')
done
printf '  %-40s %7.2f s wall (sum)\n' "single counties one after another" "$sum"

# The whole batch in one command.
rm -rf "$work/batch"
/usr/bin/time -v -o "$work/.timev" "$meridora" --batch "${codes[@]}" --folder "$work/batch" --stats --jobs 4 \
  --source-url "$url" >"$work/batch.out" 2>"$work/.stderr" || { cat "$work/.stderr" "$work/batch.out"; exit 1; }
wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$work/.timev")
peak=$(awk -F': ' '/Maximum resident set size/ { print int($2 / 1024) }' "$work/.timev")
printf '  %-40s %7.2f s wall, peak %d MB\n' "--batch (20 counties) --jobs 4 --stats" "$wall" "$peak"
awk -v w="$wall" -v s="$sum" 'BEGIN { printf "  %-40s %7.2f of the sum\n", "", w / s }'
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
