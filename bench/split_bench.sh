#!/usr/bin/env bash
# Times the split of a large generated county package side by side with the
# plain sqlite3-shell method and with the floor of moving the bytes.
#   bench/split_bench.sh [TRANSACTIONS] [WORKDIR] [SHAPE]
# Default: 800 000 transactions (about 2 million rows, 1.3 GB) in bench/out.
# SHAPE: "outlines" (the default: parcels with ten-vertex outlines), "small"
# (many small rows per megabyte: four-vertex outlines), "gdal" (the
# outlines package rewritten by GDAL's GeoPackage driver, its own layout),
# "register" (the outlines package with its deed dates stored as the live
# register stores them: UTC instants, typed years) or "live" (the outlines
# package stored as the live register stores versions, area units and numbers:
# older versions, mixed area units, areas as text).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tx="${1:-800000}"
work="${2:-$root/bench/out}"
mkdir -p "$work"
BUILD_TARGET= "$root/scripts/build.sh" >/dev/null
gen="${BUILD_DIR:-$root/build}/tools/gen_package"
meridora="${BUILD_DIR:-$root/build}/meridora"
shape="${3:-outlines}"
input="$work/$shape/1465_transakcje_ceny.gpkg"
mkdir -p "$work/$shape"
if [ ! -f "$input" ] || [ "$(cat "$work/$shape/.tx" 2>/dev/null)" != "$tx" ]; then
  rm -f "$input"
  case "$shape" in
    outlines) "$gen" "$input" --transactions "$tx" --vertices 10 --county 1465 ;;
    small) "$gen" "$input" --transactions "$tx" --vertices 4 --county 1465 ;;
    register) "$gen" "$input" --transactions "$tx" --vertices 10 --county 1465 --dates register ;;
    live) "$gen" "$input" --transactions "$tx" --vertices 10 --county 1465 --live-register ;;
    gdal)
      "$gen" "$work/$shape/generated.gpkg" --transactions "$tx" --vertices 10 --county 1465
      ogr2ogr -f GPKG "$input" "$work/$shape/generated.gpkg"
      rm -f "$work/$shape/generated.gpkg" ;;
    *) echo "unknown shape: $shape (outlines, small, gdal, register)" >&2; exit 2 ;;
    *) echo "unknown shape: $shape (outlines, small, gdal, live)" >&2; exit 2 ;;
  esac
  echo "$tx" > "$work/$shape/.tx"
fi
size=$(stat -c %s "$input")
rows=$(sqlite3 "$input" "SELECT (SELECT COUNT(*) FROM transakcje_dzialki) + (SELECT COUNT(*) FROM transakcje_budynki) + (SELECT COUNT(*) FROM transakcje_lokale)")
echo "input ($shape): $input, $((size / 1048576)) MB, $rows rows"

timeit() {  # label, command...
  local label="$1"; shift
  /usr/bin/time -f "$label: %e s wall, %U s user, %S s sys, peak %M KB" "$@" 2>&1 >/dev/null | tail -1
}

# Warm the page cache the same way for everyone.
cat "$input" > /dev/null

split_dir="$work/$shape/split"; rm -rf "$split_dir"; mkdir -p "$split_dir"
cp "$input" "$split_dir/"
sync  # the copy's write-back is not the split's to pay for
timeit "meridora split" "$meridora" --input "$split_dir/$(basename "$input")"

txid() { echo "COALESCE(tran_lokalny_id_iip, '$1:' || CAST(gid AS TEXT))"; }
classify_sql="
CREATE TEMP TABLE l AS SELECT DISTINCT $(txid transakcje_lokale) AS txid FROM transakcje_lokale;
CREATE TEMP TABLE b AS SELECT DISTINCT $(txid transakcje_budynki) AS txid FROM transakcje_budynki;
CREATE TEMP TABLE g AS SELECT DISTINCT $(txid transakcje_dzialki) AS txid FROM transakcje_dzialki
  WHERE LOWER(COALESCE(dzi_sposob_uzyt, '')) LIKE '%zabudowan%' OR LOWER(COALESCE(dzi_sposob_uzyt, '')) LIKE '%zurbanizow%';
CREATE TEMP TABLE a AS SELECT $(txid transakcje_dzialki) AS txid FROM transakcje_dzialki
  UNION SELECT $(txid transakcje_budynki) FROM transakcje_budynki UNION SELECT $(txid transakcje_lokale) FROM transakcje_lokale;
CREATE TEMP TABLE keep (txid TEXT PRIMARY KEY);"
keep_sql=(
  "INSERT INTO keep SELECT txid FROM a WHERE txid NOT IN (SELECT txid FROM l) AND txid NOT IN (SELECT txid FROM b) AND txid NOT IN (SELECT txid FROM g);"
  "INSERT INTO keep SELECT txid FROM a WHERE txid NOT IN (SELECT txid FROM l) AND (txid IN (SELECT txid FROM b) OR txid IN (SELECT txid FROM g));"
  "INSERT INTO keep SELECT txid FROM l;"
)
plain_dir="$work/$shape/plain"; rm -rf "$plain_dir"; mkdir -p "$plain_dir"
plain_script="$plain_dir/plain.sh"
{
  echo "set -e"
  for i in 0 1 2; do
    out="$plain_dir/out$i.gpkg"
    echo "cp '$input' '$out'"
    printf "sqlite3 '%s' <<'SQL'\n" "$out"
    echo "$classify_sql"
    echo "${keep_sql[$i]}"
    echo "BEGIN;"
    for t in transakcje_dzialki transakcje_budynki transakcje_lokale; do
      echo "DELETE FROM $t WHERE $(txid $t) NOT IN (SELECT txid FROM keep);"
    done
    echo "COMMIT;"
    echo "VACUUM;"
    echo "SQL"
  done
} > "$plain_script"
timeit "plain sqlite3 (copy, DELETE, VACUUM) x3" bash "$plain_script"

floor_script="$work/floor.sh"
{
  echo "set -e"
  echo "cat '$input' > /dev/null"
  for f in "$split_dir"/Powiat*.gpkg; do echo "cp '$f' '$work/floor_copy.gpkg'"; done
} > "$floor_script"
timeit "floor (read input, write outputs' bytes)" bash "$floor_script"
rm -f "$work/floor_copy.gpkg"

# The floor through SQLite: one read of the package (every row's identifier and
# land use, as the classification reads them) plus writing exactly the
# outputs' pages through SQLite (VACUUM INTO from each finished output).
sqlite_floor_script="$work/sqlite_floor.sh"
{
  echo "set -e"
  printf "sqlite3 '%s' <<'SQL' >/dev/null\n" "$input"
  echo "SELECT count(*), sum(LOWER(COALESCE(dzi_sposob_uzyt, '')) LIKE '%zabudowan%') FROM (SELECT $(txid transakcje_dzialki) AS t, dzi_sposob_uzyt FROM transakcje_dzialki);"
  echo "SELECT count(*) FROM (SELECT $(txid transakcje_budynki) FROM transakcje_budynki);"
  echo "SELECT count(*) FROM (SELECT $(txid transakcje_lokale) FROM transakcje_lokale);"
  echo "SQL"
  for f in "$split_dir"/Powiat*.gpkg; do
    echo "rm -f '$work/floor_vacuum.gpkg'"
    echo "sqlite3 '$f' \"VACUUM INTO '$work/floor_vacuum.gpkg'\""
  done
  echo "rm -f '$work/floor_vacuum.gpkg'"
} > "$sqlite_floor_script"
timeit "SQLite floor (one read, outputs written through SQLite)" bash "$sqlite_floor_script"

for f in "$split_dir"/Powiat*.gpkg; do
  echo "  $(basename "$f"): $(( $(stat -c %s "$f") / 1048576 )) MB"
done
