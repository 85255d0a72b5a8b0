#!/usr/bin/env bash
# The comparables query on a Warsaw-scale generated package after it is open
# (medians and worst cases over many subjects), the whole command line once,
# and beside them the same radius query in plain SQL through the sqlite3
# command line, with the package's R*Tree and as a scan without it.
#   [BEFORE=DIR] bench/comparables_bench.sh [TRANSACTIONS] [RADIUS] [-- WORKDIR]
# Default: 1 000 000 transactions (Warsaw scale), 1000 m, in bench/out. With
# BEFORE, the command line of another build side by side (see the end).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/warsaw_package.sh"
BUILD_TARGETS="meridora comparables_bench" warsaw_package "$@"
radius="${args[1]:-1000}"
echo "$tx transactions: $(( $(stat -L -c %s "$input") / 1048576 )) MB; radius $radius m; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
cat "$input" > /dev/null  # the page cache warm for every run alike

echo "In the program, after the package is open:"
/usr/bin/time -f "  (whole bench: %e s wall, peak %M KB)" "$build/comparables_bench" "$input" lokalowe "$radius" 200

# Subjects of the command line and of the SQL baseline: premises spread over the package.
mapfile -t subjects < <(sqlite3 -readonly "$input" \
  "SELECT printf('%.1f,%.1f', (minx + maxx) / 2, (miny + maxy) / 2) FROM rtree_transakcje_lokale_geometry
   WHERE id IN (SELECT 1 + (value * 7919 + 13) % (SELECT max(id) FROM rtree_transakcje_lokale_geometry)
                FROM generate_series(0, 9))" 2>/dev/null ||
  sqlite3 -readonly "$input" "SELECT printf('%.1f,%.1f', (minx + maxx) / 2, (miny + maxy) / 2)
   FROM rtree_transakcje_lokale_geometry WHERE id % 59999 = 13 LIMIT 10")

echo "The whole command line (open, analysis, query, summary), one subject:"
/usr/bin/time -f "  --comparables lokalowe: %e s wall, peak %M KB" "$build/meridora" --input "$input" \
  --comparables lokalowe --near-xy "${subjects[0]}" --radius "$radius" --from 2000-01 >/dev/null

# Plain SQL: rows whose box centre lies within the radius, in all three tables,
# counted by transaction. With the R*Tree the box constraint uses the index;
# without it every row of the tables is visited (its box read by id).
sql_query() {  # x y with_index
  local x="$1" y="$2" plus=""
  [ "$3" = yes ] || plus="+"
  local parts=()
  for t in transakcje_dzialki transakcje_budynki transakcje_lokale; do
    parts+=("SELECT COALESCE(t.tran_lokalny_id_iip, '$t:' || t.gid) AS txid FROM \"$t\" AS t CROSS JOIN \"rtree_${t}_geometry\" AS r
      ON r.id = t.fid WHERE ${plus}r.minx <= $x + $radius AND ${plus}r.maxx >= $x - $radius
      AND ${plus}r.miny <= $y + $radius AND ${plus}r.maxy >= $y - $radius
      AND ((r.minx + r.maxx) / 2 - $x) * ((r.minx + r.maxx) / 2 - $x) + ((r.miny + r.maxy) / 2 - $y) * ((r.miny + r.maxy) / 2 - $y) <= $radius * $radius")
  done
  local joined
  joined="$(printf ' UNION ALL %s' "${parts[@]}")"
  if [ "$3" = yes ]; then
    # The index drives: from the R*Tree to the rows.
    joined="${joined//\"transakcje_dzialki\" AS t CROSS JOIN \"rtree_transakcje_dzialki_geometry\" AS r/\"rtree_transakcje_dzialki_geometry\" AS r CROSS JOIN \"transakcje_dzialki\" AS t}"
    joined="${joined//\"transakcje_budynki\" AS t CROSS JOIN \"rtree_transakcje_budynki_geometry\" AS r/\"rtree_transakcje_budynki_geometry\" AS r CROSS JOIN \"transakcje_budynki\" AS t}"
    joined="${joined//\"transakcje_lokale\" AS t CROSS JOIN \"rtree_transakcje_lokale_geometry\" AS r/\"rtree_transakcje_lokale_geometry\" AS r CROSS JOIN \"transakcje_lokale\" AS t}"
  fi
  printf '.timer on\nSELECT count(DISTINCT txid) FROM (%s);\n' "${joined# UNION ALL }"
}
summarise() {  # label, times in seconds on standard input
  sort -g | awk -v label="$1" '{ t[NR] = $1 } END { printf "  %-34s median %8.2f ms   worst %8.2f ms   (%d runs)\n", label, 1000 * t[int((NR + 1) / 2)], 1000 * t[NR], NR }'
}
echo "Plain SQL through sqlite3, ${#subjects[@]} subjects:"
for mode in yes no; do
  for s in "${subjects[@]}"; do
    sql_query "${s%,*}" "${s#*,}" "$mode" | sqlite3 -readonly "$input" | awk '/^Run Time/ { print $4 }'
  done | summarise "$([ "$mode" = yes ] && echo "with the R*Tree" || echo "without it (a scan)")"
done
echo "  load after: $(cut -d' ' -f1-3 /proc/loadavg)"

# Side by side with an earlier build (BEFORE=DIR holding its meridora with its
# resources): the whole command line until its result, on every core and held
# to two, cold (no points index kept for the package) and warm (the index the
# cold run left). Medians of three, the builds taking turns.
comparables_pairing() {
  local bin="$build/meridora" times=() median
  [ "$prog" = before ] && bin="$BEFORE/meridora"
  for _ in 1 2 3; do
    [ "$state" = cold ] && forget_points_index
    times+=("$( { /usr/bin/time -f %e "${pin[@]}" "$bin" --input "$input" --comparables lokalowe \
      --near-xy "${subjects[0]}" --radius "$radius" --from 2000-01 >/dev/null; } 2>&1 | tail -1)")
  done
  median="$(printf '%s\n' "${times[@]}" | sort -g | sed -n 2p)"
  printf '  %-7s %-6s %-6s %s (%s)\n' "$prog" "$cores" "$state" "$median" "${times[*]}"
}
if [ -n "${BEFORE:-}" ]; then
  echo "--comparables lokalowe until its result, side by side (median of 3, s wall):"
  printf '  %-7s %-6s %-6s %s\n' build cores index "wall (runs)"
  each_pairing comparables_pairing
  echo "  load after: $(cut -d' ' -f1-3 /proc/loadavg)"
fi
