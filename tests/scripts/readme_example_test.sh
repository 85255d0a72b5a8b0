#!/usr/bin/env bash
# The README's split example is what the program prints: runs it on a copy of
# the example package, in a folder laid out as the README's command expects.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
program="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/examples"
cp "$root/examples/0264_transakcje_ceny.gpkg" "$work/examples/"
# The block after the sentence that introduces it, up to its closing fence.
awk '/^The split above writes three packages into/ {on = 1; next}
     on && /^```$/ {if (inside) exit; inside = 1; next}
     inside {print}' "$root/README.md" >"$work/expected"
[ -s "$work/expected" ] || { echo "FAIL: no example block in the README" >&2; exit 1; }
(cd "$work" && "$program" --input examples/0264_transakcje_ceny.gpkg) >"$work/printed"
if ! diff -u "$work/expected" "$work/printed"; then
  echo "FAIL: the README's example differs from what the program prints (above: - README, + program)" >&2
  exit 1
fi
echo "1 passed, 0 failed"
