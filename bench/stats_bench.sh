#!/usr/bin/env bash
# Time to write the statistics CSV, workbook and PDF report of a Warsaw-size
# split (three groups, ten years of months each). Usage: bench/stats_bench.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
BUILD_DIR="$build_dir" BUILD_TARGET=stats_bench "$root/scripts/build.sh"
"$build_dir/stats_bench" --benchmark_min_time=0.5 "$@"
