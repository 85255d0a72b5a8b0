# Tk 8.6: its win/ build against the prefix's Tcl.
source_package=tk8.6
version=8.6.13-2
depends=(tcl)

build() {
  cd win
  ./configure --host="$host" --build="$(gcc -dumpmachine)" --prefix="$prefix" \
    --enable-64bit --enable-threads --enable-shared --with-tcl="$prefix/lib" \
    TCL_EXE=tclsh8.6
  make -j "$JOBS" binaries libraries TCL_EXE=tclsh8.6
  make install-binaries install-libraries TCL_EXE=tclsh8.6
  # Tk installs no pkg-config file on Windows.
  # shellcheck source=/dev/null
  . "$prefix/lib/tkConfig.sh"
  local name
  for name in tk8.6 tk; do
    write_pc "$name" "$TK_VERSION$TK_PATCH_LEVEL" "Tk toolkit" \
      "-I\${includedir}" "-L\${libdir} -l$(basename "${TK_LIB_FILE#lib}" .dll.a)" "${name/tk/tcl}"
  done
}
