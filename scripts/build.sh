#!/usr/bin/env bash
# Configures and builds incrementally. BUILD_DIR, BUILD_TYPE, BUILD_TARGET and
# CMAKE_ARGS may be set; a change of the build type or of the CMake arguments
# configures the folder again.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
build_type="${BUILD_TYPE:-RelWithDebInfo}"
mkdir -p "$build_dir"

# ./run and ./test started together must not build into one folder at once.
exec 9>"$build_dir/.build.lock"
if ! flock -n 9; then
  echo "Czekam na inną kompilację w $build_dir …" >&2
  flock 9
fi

stamp="$build_dir/.configured-with"
wanted="type=$build_type args=${CMAKE_ARGS:-}"
if [ ! -f "$build_dir/build.ninja" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$wanted" ]; then
  # A cached option would outlive its removal from CMAKE_ARGS: start the cache anew.
  rm -f "$build_dir/CMakeCache.txt"
  # shellcheck disable=SC2086 # CMAKE_ARGS is a list of words on purpose
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" ${CMAKE_ARGS:-} >/dev/null
  printf '%s\n' "$wanted" >"$stamp"
fi
cmake --build "$build_dir" ${BUILD_TARGET:+--target $BUILD_TARGET} -- -j"${JOBS:-$(nproc)}" --quiet | sed "/^ninja: no work to do/d"
