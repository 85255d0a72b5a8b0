#!/usr/bin/env bash
# Times the workbook search for a parcel identifier over 50 transaction
# workbooks of our own export (together at least 500 MB) against the plain
# `unzip -p … | grep -F` over the same sheets and against openpyxl in
# read-only mode (timed on a few files and scaled to all of them).
#   bench/search_bench.sh [TRANSACTIONS_PER_PACKAGE] [WORKDIR] [OPENPYXL_FILES]
# Default: 28 000 transactions per package (a workbook of about 10 MB), ten
# packages of different seeds and counties, each workbook copied five times.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tx="${1:-28000}"
work="${2:-$root/bench/out/search}"
openpyxl_files="${3:-2}"
mkdir -p "$work"
BUILD_TARGET= "$root/scripts/build.sh" >/dev/null
gen="${BUILD_DIR:-$root/build}/tools/gen_package"
meridora="${BUILD_DIR:-$root/build}/meridora"
books="$work/workbooks"

# Precinct names come from a cache in the user data folder; keep the real one out of it.
export XDG_DATA_HOME="$work/xdg"
counties=(1465 1432 1206 1261 0264 3064 2201 2469 1061 0663)
if [ ! -d "$books" ] || [ "$(cat "$work/.search_tx" 2>/dev/null)" != "$tx" ]; then
  rm -rf "$books" && mkdir -p "$books/podfolder"
  for i in "${!counties[@]}"; do
    c="${counties[$i]}"
    "$gen" "$work/p.gpkg" --transactions "$tx" --county "$c" --seed $((i + 1)) >/dev/null
    "$meridora" --input "$work/p.gpkg" --export-xlsx "$books/Powiat_${c}_transakcje_grupy.xlsx" >/dev/null
    for k in 2 3 4 5; do
      target="$books"; [ "$k" -ge 4 ] && target="$books/podfolder"
      cp "$books/Powiat_${c}_transakcje_grupy.xlsx" "$target/Powiat_${c}_kopia${k}.xlsx"
    done
  done
  rm -f "$work/p.gpkg"
  echo "$tx" > "$work/.search_tx"
fi
mapfile -t files < <(find "$books" -name '*.xlsx' | sort)
bytes=$(cat "${files[@]}" | wc -c)
xml=0
for f in "${files[@]}"; do
  xml=$((xml + $(unzip -l "$f" 'xl/worksheets/*.xml' | tail -1 | awk '{print $1}')))
done
# An identifier from the last sheet of one county's workbooks (five of the 50 files hold it).
id=$(unzip -p "$books/Powiat_${counties[5]}_transakcje_grupy.xlsx" xl/worksheets/sheet4.xml \
       | grep -o '[0-9]\{6\}_[0-9]\.[0-9]\{4\}\.[0-9/]*' | tail -1)
echo "${#files[@]} workbooks, $((bytes / 1048576)) MB (sheet XML $((xml / 1048576)) MB), identifier $id"

timeit() {  # label, command...
  local label="$1"; shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/.time" "$@" >"$work/.out_$label" 2>"$work/.err_$label" \
    || { cat "$work/.err_$label"; exit 1; }
  read -r secs user sys kb < "$work/.time"
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
  echo "$label: $secs s wall, $cpu s CPU (user + sys), peak $((kb / 1024)) MB"
  eval "${label}_secs=$secs ${label}_cpu=$cpu"
}

cat "${files[@]}" > /dev/null  # the page cache warmed the same way for all
timeit meridora "$meridora" --search "$books" --teryt "$id"
echo "  $(tail -1 "$work/.err_meridora")"
timeit unzip_grep bash -c 'for f in "$@"; do unzip -p "$f" "xl/worksheets/*.xml" | LC_ALL=C grep -F -c -- "'"$id"'" || true; done' _ "${files[@]}"
timeit meridora_absent "$meridora" --search "$books" --teryt "999999_9.9999.99999/9"
timeit meridora_params "$meridora" --search "$books" --params --date-from 2023-05-01 --date-to 2023-05-31 --price-from 500000
echo "  $(tail -1 "$work/.err_meridora_params")"
timeit openpyxl /usr/bin/python3 "$root/bench/search_openpyxl.py" "$id" "${files[@]:0:$openpyxl_files}"

awk -v a="$meridora_secs" -v b="$unzip_grep_secs" -v c="$meridora_cpu" -v d="$unzip_grep_cpu" \
  'BEGIN { printf "ratio meridora/unzip|grep: %.2f wall, %.2f CPU\n", a / b, c / d }'
awk -v a="$meridora_secs" -v o="$openpyxl_secs" -v n="$openpyxl_files" -v all="${#files[@]}" \
  'BEGIN { printf "openpyxl read-only, scaled to %d files: %.0f s wall; meridora is %.0f times faster\n", all, o * all / n, o * all / n / a }'
