# abseil: only its copy of cctz (absl/time/internal/cctz), the time-zone
# library that dates deeds by the day in Poland; Debian's own cctz package
# has lost its sources from the archive. A static library of the cctz
# sources, with the absl/base headers they include, nothing else of abseil.
source_package=abseil
version=20220623.1-1+deb12u2
depends=()
# Debian's patches concern abseil's CMake build and other libraries.
skip_patches=(configure.diff cpu-features.diff latomic.diff empty-flags-library.diff
  leaky-pkgconfig-cflags.diff cordz-info-statistics-test.diff CVE-2025-0838.patch)

build() {
  apply_patch abseil-mingw-program-defines-zone-factory.patch
  local cctz=absl/time/internal/cctz src o objs=()
  mkdir -p _obj
  for src in civil_time_detail time_zone_fixed time_zone_format time_zone_if time_zone_impl \
    time_zone_info time_zone_libc time_zone_lookup time_zone_posix zone_info_source; do
    o="_obj/$src.o"
    $CXX $CXXFLAGS -std=c++17 -I. -c "$cctz/src/$src.cc" -o "$o"
    objs+=("$o")
  done
  rm -f libabsl_time_zone.a
  $AR rcs libabsl_time_zone.a "${objs[@]}"
  mkdir -p "$prefix/lib" "$prefix/include/$cctz/include/cctz" "$prefix/include/absl/base"
  cp libabsl_time_zone.a "$prefix/lib/"
  cp absl/base/config.h absl/base/options.h absl/base/policy_checks.h "$prefix/include/absl/base/"
  cp "$cctz"/include/cctz/*.h "$prefix/include/$cctz/include/cctz/"
}
