#!/usr/bin/env bash
# Times the transaction workbook export of a large generated county package
# against GDAL dumping the same three tables to XLSX, with peak memory.
#   bench/export_bench.sh [TRANSACTIONS] [WORKDIR] [live]
# Default: 1 000 000 transactions (about 2 million rows) in bench/out; "live"
# stores the package as the live register does (older versions, mixed area
# units, areas as text).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tx="${1:-1000000}"
work="${2:-$root/bench/out}"
mkdir -p "$work"
BUILD_TARGET= "$root/scripts/build.sh" >/dev/null
gen="${BUILD_DIR:-$root/build}/tools/gen_package"
meridora="${BUILD_DIR:-$root/build}/meridora"
shape="${3:-}"
input="$work/export${shape:+_$shape}_1465_transakcje_ceny.gpkg"
if [ ! -f "$input" ] || [ "$(cat "$work/.export${shape:+_$shape}_tx" 2>/dev/null)" != "$tx" ]; then
  "$gen" "$input" --transactions "$tx" --county 1465 ${shape:+--live-register}
  echo "$tx" > "$work/.export${shape:+_$shape}_tx"
fi
size=$(stat -L -c %s "$input")
rows=$(sqlite3 "$input" "SELECT (SELECT COUNT(*) FROM transakcje_dzialki) + (SELECT COUNT(*) FROM transakcje_budynki) + (SELECT COUNT(*) FROM transakcje_lokale)")
echo "input: $input, $((size / 1048576)) MB, $rows rows, $tx transactions"

timeit() {  # label, command...
  local label="$1"; shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/.time" "$@" >/dev/null 2>"$work/.stderr" || { cat "$work/.stderr"; exit 1; }
  read -r secs user sys kb < "$work/.time"
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
  echo "$label: $secs s wall, $cpu s CPU (user + sys), peak $((kb / 1024)) MB"
  eval "${label// /_}_secs=$secs ${label// /_}_cpu=$cpu ${label// /_}_kb=$kb"
}

# Warm the page cache the same way for both.
cat "$input" > /dev/null

# Precinct names come from a cache in the user data folder; keep the real one out of it.
export XDG_DATA_HOME="$work/xdg"
rm -rf "$XDG_DATA_HOME"

rm -f "$work/meridora.xlsx" "$work/gdal.xlsx"
timeit "meridora" "$meridora" --input "$input" --export-xlsx "$work/meridora.xlsx"
timeit "gdal" ogr2ogr -f XLSX "$work/gdal.xlsx" "$input" transakcje_dzialki transakcje_budynki transakcje_lokale

echo "meridora.xlsx: $(( $(stat -c %s "$work/meridora.xlsx") / 1048576 )) MB, gdal.xlsx: $(( $(stat -c %s "$work/gdal.xlsx") / 1048576 )) MB"
awk -v a="$meridora_secs" -v b="$gdal_secs" -v c="$meridora_cpu" -v d="$gdal_cpu" \
  'BEGIN { printf "ratio meridora/gdal: %.2f wall, %.2f CPU\n", a / b, c / d }'
awk -v kb="$meridora_kb" -v size="$size" 'BEGIN { printf "meridora peak memory / package size: %.2f\n", kb * 1024 / size }'
