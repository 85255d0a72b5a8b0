# zlib: Debian's mingw package (libz-mingw-w64-dev) already is the Windows
# build; its headers, import library and DLL are copied into the prefix.
depends=()

build() {
  local src=/usr/$host
  mkdir -p "$prefix/include" "$prefix/lib" "$prefix/bin"
  cp "$src/include/zlib.h" "$src/include/zconf.h" "$prefix/include/"
  cp "$src/lib/libz.dll.a" "$prefix/lib/"
  cp "$src/lib/zlib1.dll" "$prefix/bin/"
  local v
  v="$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$src/include/zlib.h")"
  write_pc zlib "$v" "zlib compression library" "-I\${includedir}" "-L\${libdir} -lz"
  # The compiler's runtime DLLs sit beside the libraries' so that the
  # program's packer and Wine find every DLL in one folder.
  local dll
  for dll in libgcc_s_seh-1.dll libstdc++-6.dll; do
    cp "$($CC -print-file-name=$dll)" "$prefix/bin/"
  done
  cp "$src/lib/libwinpthread-1.dll" "$prefix/bin/"
}
