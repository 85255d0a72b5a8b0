# glib: pango's base library. Its own win_iconv serves iconv on Windows;
# libintl comes from the prefix.
source_package=glib2.0
version=2.74.6-2+deb12u9
depends=(zlib pcre2 libffi libintl)

build() {
  meson_build -Dtests=false -Dinstalled_tests=false -Dman=false -Dgtk_doc=false \
    -Dlibmount=disabled -Dselinux=disabled -Dxattr=false -Dlibelf=disabled \
    -Dsysprof=disabled -Dnls=enabled -Ddtrace=false -Dsystemtap=false
}
