# pixman: cairo's rasteriser, and the program's Lanczos scaling.
# Debian's diff for this version is gone from the archive; the upstream
# tarball builds as it is.
source_package=pixman
version=0.42.2-1
depends=()

build() {
  meson_build -Dtests=disabled -Dgtk=disabled -Dlibpng=disabled \
    -Dopenmp=disabled
}
