# pango: the PDF report's text, through its win32 backend and cairo.
source_package=pango1.0
version=1.50.12+ds-1
depends=(glib fribidi harfbuzz cairo)

build() {
  apply_patch pango-win32-description-from-dwrite-font.patch
  meson_build -Dgtk_doc=false -Dintrospection=disabled -Dfontconfig=disabled \
    -Dsysprof=disabled -Dlibthai=disabled -Dcairo=enabled -Dxft=disabled \
    -Dfreetype=disabled -Dinstall-tests=false
}
