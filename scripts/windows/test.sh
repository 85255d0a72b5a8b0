#!/usr/bin/env bash
# Runs the Windows build's tests under Wine: the test binary of every layer,
# the window's among them, on a private Xvfb display. Build first with build.sh.
#   scripts/windows/test.sh                  every binary
#   scripts/windows/test.sh core net         only these layers
#   GTEST_FILTER=Suite.* scripts/windows/test.sh core
# A test that cannot run under Wine reports itself skipped with the reason;
# the summary lists them. Exit status 0 when no test failed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build_dir="${BUILD_DIR:-$root/build-win64}"
prefix="${MERIDORA_WIN64_PREFIX:-$("$here/deps.sh" --print-prefix)}"
layers=("$@")
((${#layers[@]})) || layers=(core net places export search market reports cli app)

if [ -z "${DISPLAY:-}" ] && [ -z "${MERIDORA_WINE_XVFB:-}" ]; then
  # One display for the whole run: the window's tests need it, and Wine's
  # window station is the same for every binary.
  export MERIDORA_WINE_XVFB=1
  exec xvfb-run -a -s "-screen 0 1920x1200x24" "$0" "$@"
fi

# shellcheck source=wine_env.sh
source "$here/wine_env.sh" "$prefix" "$build_dir"

# The tests hand paths to the host's tools (python3, unzip, pdftotext, the
# program itself) through the host's shell: their folders are named from the
# root of the drive that maps the host's root, so both sides read one text.
test_tmp="$(mktemp -d /tmp/meridora-wine-tests.XXXXXX)"
export MERIDORA_TEST_TMP="$test_tmp"
trap 'rm -rf "$test_tmp"; wineserver -k 2>/dev/null || true' EXIT
# The host's shell starts the Windows programs of the build through Wine.
for exe in "$build_dir/meridora.exe" "$build_dir/tools/gen_package.exe"; do
  printf '#!/bin/sh\nexec wine "%s" "$@"\n' "$exe" >"${exe%.exe}"
  chmod +x "${exe%.exe}"
done

results="$build_dir/test-results"
rm -rf "$results"
mkdir -p "$results"
failed=0
for layer in "${layers[@]}"; do
  bin="$build_dir/tests/$layer/${layer}_tests.exe"
  [ -f "$bin" ] || { echo "Brak $bin: najpierw scripts/windows/build.sh" >&2; exit 1; }
  echo "== $layer"
  # One process per test suite, from the binary's own folder as CTest runs it: a
  # crash ends one suite, not the layer. Output goes to a file, not a pipe: a
  # process that Wine starts on the way may keep a pipe open.
  # GTEST_FILTER given: the binary once, with it.
  if [ -n "${GTEST_FILTER:-}" ]; then
    filters=("$GTEST_FILTER")
  else
    mapfile -t filters < <(cd "$(dirname "$bin")" && wine "$bin" --gtest_list_tests 2>/dev/null | tr -d '\r' |
      sed -n 's/^\([^ #][^ ]*\.\)\( .*\)\?$/\1*/p')
  fi
  for filter in "${filters[@]}"; do
    out="$results/$layer.$(printf '%s' "$filter" | tr -c 'A-Za-z0-9_.-' '_')"
    # A suite that ends without results never ran its tests (Wine itself
    # failing to start it, winepath included): it is run once more, saying so.
    for attempt in 1 2; do
      status=0
      # A suite that hangs (a modal window nobody closes) is ended after ten
      # minutes instead of holding CI to its limit.
      (cd "$(dirname "$bin")" && timeout -k 10 600 wine "$bin" --gtest_brief=1 --gtest_filter="$filter" \
        --gtest_output="xml:$(winepath -w "$out.xml")" >"$out.log" 2>&1) || status=$?
      if [ "$status" = 124 ] || [ "$status" = 137 ]; then
        echo "  $filter: przekroczony czas (10 min)"
        break
      fi
      { [ "$status" = 0 ] || [ -f "$out.xml" ] || [ "$attempt" = 2 ]; } && break
      echo "  $filter: przerwany (kod $status) bez wyników, uruchamiam ponownie"
    done
    tr -d '\r' <"$out.log" | grep -v '^Running main() from' || true
    if [ "$status" != 0 ]; then
      failed=1
      [ -f "$out.xml" ] || echo "  $filter: przerwany (kod $status), bez wyników" | tee -a "$results/crashed.txt"
    fi
  done
done

[ -f "$results/crashed.txt" ] && { echo "Przerwane zestawy testów:"; cat "$results/crashed.txt"; }
python3 - "$results" <<'EOF'
import glob, sys, xml.etree.ElementTree as ET
totals = {"run": 0, "failed": 0, "skipped": 0}
skips = []
for f in sorted(glob.glob(sys.argv[1] + "/*.xml")):
    for case in ET.parse(f).getroot().iter("testcase"):
        totals["run"] += 1
        name = case.get("classname") + "." + case.get("name")
        if case.find("failure") is not None:
            totals["failed"] += 1
        skipped = case.find("skipped")
        if skipped is not None or case.get("result") == "skipped":
            totals["skipped"] += 1
            text = (skipped.get("message") if skipped is not None else "") or ""
            skips.append((name, text.strip().splitlines()[-1] if text.strip() else ""))
print(f"Pod Wine: {totals['run']} testów, nieudane: {totals['failed']}, pominięte: {totals['skipped']}")
for name, why in skips:
    print(f"  pominięty {name}: {why}")
EOF
exit "$failed"
