# cairo: the PDF report and chart images, with the win32 surface and fonts,
# and freetype for TrueType files the report embeds (no fontconfig).
source_package=cairo
version=1.16.0-7
depends=(zlib libpng pixman freetype)
# Debian's build-system patches want an autoreconf of its own set-up, and the
# export-symbols one breaks libtool's DLL link; the code fixes all apply.
skip_patches=(01_build_perf_utils.patch 02_am-maintainer-mode.patch 03_export-symbols.patch)

build() {
  # configure adds -Wp,-D_FORTIFY_SOURCE=2 to its warning flags, and mingw's
  # runtime has no __memcpy_chk and friends.
  sed -i 's/-Wp,-D_FORTIFY_SOURCE=2//g' configure
  ./configure --host="$host" --build="$(gcc -dumpmachine)" --prefix="$prefix" \
    --enable-shared --disable-static --disable-gtk-doc --disable-valgrind \
    --enable-win32=yes --enable-win32-font=yes --enable-ft=yes --enable-fc=no \
    --enable-png=yes --enable-pdf=yes --enable-ps=yes --enable-svg=yes \
    --enable-script=no --enable-interpreter=no --enable-trace=no --enable-gobject=no \
    --enable-xlib=no --enable-xlib-xrender=no --enable-xcb=no --enable-quartz=no \
    --disable-full-testing
  # The library and its .pc files only: tests, perf and utilities are not needed.
  make -C src -j "$JOBS" LDFLAGS="$LDFLAGS -no-undefined"
  make -C src install
}
