#!/usr/bin/env bash
# The market analysis of each group against the transaction workbook export
# of the same generated package (which reads the same rows), side by side in
# one run, with peak memory. Target: the analysis at most 0.3 of the export.
# Then the premises group from 2020-01 to 2025-12 against a spreadsheet user's
# pandas script (bench/analysis_pandas.py) and SQLite's own single-threaded
# GROUP BY of the same columns, held to two cores and on all, the runs
# interleaved ROUNDS times (default 5) and the medians reported; the land
# groups over the same months beside them.
#   bench/analysis_bench.sh [TRANSACTIONS...] [-- WORKDIR]
# Default: 100 000 and 1 000 000 transactions (Warsaw scale) in bench/out.
# BASELINE_MERIDORA=path/to/meridora adds another build (say, main's) to the pairs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
sizes=()
work="$root/bench/out"
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then work="$2"; shift 2; continue; fi
  sizes+=("$1"); shift
done
[ ${#sizes[@]} -gt 0 ] || sizes=(100000 1000000)
rounds="${ROUNDS:-5}"
mkdir -p "$work"
BUILD_TARGET="meridora gen_package" "$root/scripts/build.sh" >/dev/null
gen="${BUILD_DIR:-$root/build}/tools/gen_package"
meridora="${BUILD_DIR:-$root/build}/meridora"
# The baselines' tools, for the benchmark only: the program needs neither.
# The Debian python, where python3-pandas installs.
python=/usr/bin/python3
"$python" -c "import numpy, pandas" 2>/dev/null || apt-get install -y python3-pandas >/dev/null
command -v sqlite3 >/dev/null || apt-get install -y sqlite3 >/dev/null

# Precinct names come from a cache in the user data folder; keep the real one out of it.
export XDG_DATA_HOME="$work/xdg"

timeit() {  # label, command...
  local label="$1"; shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/.time" "$@" >/dev/null 2>"$work/.stderr" || { cat "$work/.stderr"; exit 1; }
  read -r secs user sys kb < "$work/.time"
  printf '  %-34s %7.2f s wall %7.2f s CPU  peak %5d MB\n' "$label" "$secs" "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" $((kb / 1024))
  last_secs=$secs
}

# One timed run into the samples of `key`: wall, CPU and peak kB, one line each.
sample() {  # key, command...
  local key="$1"; shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/.time" "$@" >/dev/null 2>"$work/.stderr" || { cat "$work/.stderr"; exit 1; }
  read -r secs user sys kb < "$work/.time"
  echo "$secs $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') $kb" >> "$work/.samples_$key"
}

median_line() {  # key, label
  sort -n -k1,1 "$work/.samples_$1" | awk -v label="$2" '
    { w[NR] = $1; c[NR] = $2; m[NR] = $3 }
    END { i = int((NR + 1) / 2); printf "  %-44s %7.2f s wall %7.2f s CPU  peak %5d MB  (median of %d)\n", label, w[i], c[i], m[i] / 1024, NR }'
}

for tx in "${sizes[@]}"; do
  input="$work/analysis_${tx}_1465_transakcje_ceny.gpkg"
  [ -f "$input" ] || "$gen" "$input" --transactions "$tx" --county 1465 >/dev/null
  echo "$tx transactions: $(( $(stat -L -c %s "$input") / 1048576 )) MB; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  cat "$input" > /dev/null  # the page cache warm for every run alike
  rm -rf "$XDG_DATA_HOME" "$work/analysis.xlsx"
  # Once first, so both runs find the precinct cache filled.
  "$meridora" --input "$input" --export-xlsx "$work/analysis.xlsx" >/dev/null 2>&1
  if [ -z "${PAIRS_ONLY:-}" ]; then
    timeit "--export-xlsx" "$meridora" --input "$input" --export-xlsx "$work/analysis.xlsx"
    export_secs=$last_secs
    for group in niezabudowane zabudowane_bez_lokali lokalowe; do
      timeit "--analysis $group" "$meridora" --input "$input" --analysis "$group" --from 2000-01
      awk -v a="$last_secs" -v e="$export_secs" 'BEGIN { printf "  %-34s %7.2f of the export\n", "", a / e }'
    done
    timeit "--analysis lokalowe, all four files" "$meridora" --input "$input" --analysis lokalowe --from 2000-01 \
      --analysis-json "$work/a.json" --analysis-csv "$work/a.csv" --analysis-xlsx "$work/a.xlsx" --analysis-pdf "$work/a.pdf"
  fi

  # The same question three ways, interleaved so that the machine's load falls on each alike.
  scan="SELECT tran_lokalny_id_iip, min(substr(dok_data,1,10)), max(tran_cena_brutto), sum(lok_pow_uzyt)
        FROM transakcje_lokale GROUP BY tran_lokalny_id_iip;"
  question=(--input "$input" --analysis lokalowe --from 2020-01 --to 2025-12)
  rm -f "$work"/.samples_*
  for ((r = 0; r < rounds; r++)); do
    for cores in two all; do
      pin=(); [ "$cores" = two ] && pin=(taskset -c 0,1)
      sample "ours_$cores" "${pin[@]}" "$meridora" "${question[@]}"
      [ -n "${BASELINE_MERIDORA:-}" ] && sample "base_$cores" "${pin[@]}" "$BASELINE_MERIDORA" "${question[@]}"
      sample "pandas_$cores" "${pin[@]}" "$python" "$root/bench/analysis_pandas.py" "$input"
      sample "pandas_dates_$cores" "${pin[@]}" "$python" "$root/bench/analysis_pandas.py" "$input" --dates-first
      sample "sqlite_$cores" "${pin[@]}" sqlite3 -readonly "$input" "$scan"
      # The land groups over the same months, against the baseline build only.
      for group in niezabudowane zabudowane_bez_lokali; do
        land=(--input "$input" --analysis "$group" --from 2020-01 --to 2025-12)
        sample "ours_${group}_$cores" "${pin[@]}" "$meridora" "${land[@]}"
        [ -n "${BASELINE_MERIDORA:-}" ] && sample "base_${group}_$cores" "${pin[@]}" "$BASELINE_MERIDORA" "${land[@]}"
      done
    done
  done
  for cores in two all; do
    echo " on $cores cores:"
    median_line "ours_$cores" "--analysis lokalowe --from 2020-01 --to 2025-12"
    [ -n "${BASELINE_MERIDORA:-}" ] && median_line "base_$cores" "the same, $BASELINE_MERIDORA"
    median_line "pandas_$cores" "the pandas script"
    median_line "pandas_dates_$cores" "the pandas script, dates parsed first"
    median_line "sqlite_$cores" "sqlite3 GROUP BY of the four columns"
    for group in niezabudowane zabudowane_bez_lokali; do
      median_line "ours_${group}_$cores" "--analysis $group, the same months"
      [ -n "${BASELINE_MERIDORA:-}" ] && median_line "base_${group}_$cores" "the same, $BASELINE_MERIDORA"
    done
  done
  echo "  load after: $(cut -d' ' -f1-3 /proc/loadavg)"
done
