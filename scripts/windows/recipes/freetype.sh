# freetype: reads the TrueType fonts the PDF report embeds. Built before
# harfbuzz, so without it (the usual way to break that cycle).
source_package=freetype
version=2.12.1+dfsg-5+deb12u4
depends=(zlib libpng)

build() {
  meson_build -Dharfbuzz=disabled -Dpng=enabled -Dzlib=system -Dbzip2=disabled \
    -Dbrotli=disabled -Dtests=disabled
}
