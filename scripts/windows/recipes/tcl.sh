# Tcl 8.6: its win/ build, with the host's tclsh for the install steps.
source_package=tcl8.6
version=8.6.13+dfsg-2
depends=(zlib)

build() {
  # The makefile links and ships compat/zlib/win64's zlib; the tarball's copy
  # is replaced by the prefix's (Debian's mingw zlib), so nothing prebuilt
  # from the tarball ends up in the program.
  rm -rf compat/zlib/win64
  mkdir -p compat/zlib/win64
  cp "$prefix/lib/libz.dll.a" "$prefix/bin/zlib1.dll" compat/zlib/win64/
  cd win
  ./configure --host="$host" --build="$(gcc -dumpmachine)" --prefix="$prefix" \
    --enable-64bit --enable-threads --enable-shared TCL_EXE=tclsh8.6
  make -j "$JOBS" binaries libraries TCL_EXE=tclsh8.6
  make install-binaries install-libraries TCL_EXE=tclsh8.6
  # Tk's build reads Tcl's private headers from TCL_SRC_DIR: keep a copy of
  # them in the prefix, since this source tree is removed afterwards.
  local private="$prefix/include/tcl8.6-private"
  mkdir -p "$private/generic" "$private/win"
  cp ../generic/*.h "$private/generic/"
  cp ../win/*.h "$private/win/"
  sed -i "s|^TCL_SRC_DIR=.*|TCL_SRC_DIR='$private'|" "$prefix/lib/tclConfig.sh"
  # Tcl installs no pkg-config file on Windows.
  # shellcheck source=/dev/null
  . "$prefix/lib/tclConfig.sh"
  local name
  for name in tcl8.6 tcl; do
    write_pc "$name" "$TCL_VERSION$TCL_PATCH_LEVEL" "Tcl scripting language" \
      "-I\${includedir}" "-L\${libdir} -l$(basename "${TCL_LIB_FILE#lib}" .dll.a)"
  done
}
