# libpng: cairo's PNG surfaces (the logo, chart images).
source_package=libpng1.6
version=1.6.39-2+deb12u6
depends=(zlib)

build() {
  cmake_build -DPNG_SHARED=ON -DPNG_STATIC=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DPNG_BUILD_ZLIB=OFF -DZLIB_ROOT="$prefix"
}
