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
((${#layers[@]})) || layers=(core net places export search market reports app)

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
  # Each binary runs from its own folder, as CTest runs it. Its output goes to a
  # file, not a pipe: a process that Wine starts on the way may keep a pipe open.
  status=0
  (cd "$(dirname "$bin")" && wine "$bin" --gtest_brief=1 ${GTEST_FILTER:+--gtest_filter="$GTEST_FILTER"} \
    --gtest_output="xml:$(winepath -w "$results/$layer.xml")" >"$results/$layer.log" 2>&1) || status=$?
  tr -d '\r' <"$results/$layer.log"
  [ "$status" = 0 ] || failed=1
done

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
