#!/usr/bin/env bash
# Configures (once) and builds incrementally. BUILD_DIR, BUILD_TYPE, BUILD_TARGET may be set.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
build_type="${BUILD_TYPE:-RelWithDebInfo}"
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" ${CMAKE_ARGS:-} >/dev/null
fi
cmake --build "$build_dir" ${BUILD_TARGET:+--target $BUILD_TARGET} -- -j"${JOBS:-$(nproc)}" --quiet | sed "/^ninja: no work to do/d"
