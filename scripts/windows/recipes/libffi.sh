# libffi: glib's GObject closures.
source_package=libffi
version=3.4.4-1
depends=()

build() {
  configure_build --disable-docs --disable-multi-os-directory
}
