# minizip: zlib's contrib/minizip, which Debian ships as libminizip.
source_package=zlib
version=1:1.2.13.dfsg-1+deb12u1
depends=(zlib)

build() {
  cd contrib/minizip
  autoreconf -fi
  configure_build
}
