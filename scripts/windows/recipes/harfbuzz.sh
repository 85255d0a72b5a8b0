# harfbuzz: pango's text shaping, with glib and freetype.
source_package=harfbuzz
version=6.0.0+dfsg-3
depends=(glib freetype)

build() {
  meson_build -Dglib=enabled -Dgobject=disabled -Dcairo=disabled -Dchafa=disabled \
    -Dicu=disabled -Dgraphite=disabled -Dfreetype=enabled -Dgdi=enabled \
    -Ddirectwrite=disabled -Dtests=disabled -Dintrospection=disabled -Ddocs=disabled \
    -Dbenchmark=disabled
}
