# libxlsxwriter: the workbooks, zipped with the shared minizip (as Debian
# builds it) instead of its bundled copy; MD5 from its bundled code, since
# the Windows build has no OpenSSL.
source_package=libxlsxwriter
version=1.1.4-2
depends=(zlib minizip)

build() {
  cmake_build -DUSE_SYSTEM_MINIZIP=ON -DBUILD_TESTS=OFF \
    -DBUILD_EXAMPLES=OFF
}
