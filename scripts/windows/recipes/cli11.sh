# CLI11: header-only; its headers and CMake package files.
source_package=cli11
version=2.1.2+ds-1
depends=()

build() {
  cmake_build -DCLI11_BUILD_TESTS=OFF -DCLI11_BUILD_EXAMPLES=OFF -DCLI11_BUILD_DOCS=OFF \
    -DCLI11_INSTALL=ON -DCLI11_PRECOMPILED=OFF
  if ! ls "$prefix"/lib/pkgconfig/CLI11.pc "$prefix"/share/pkgconfig/CLI11.pc >/dev/null 2>&1; then
    local v
    v="$(sed -n 's/^#define CLI11_VERSION "\(.*\)"/\1/p' include/CLI/Version.hpp)"
    write_pc CLI11 "$v" "C++ command line parser" "-I\${includedir}" ""
  fi
}
