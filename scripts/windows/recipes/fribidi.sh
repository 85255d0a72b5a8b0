# fribidi: pango's bidirectional text.
source_package=fribidi
version=1.0.8-2.1
depends=()

build() {
  meson_build -Ddocs=false
}
