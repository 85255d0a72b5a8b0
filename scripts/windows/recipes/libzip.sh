# libzip: county downloads and the workbook search read ZIP archives with it.
# Windows' own crypto (bcrypt) serves its encryption; no other codec is built.
source_package=libzip
version=1.7.3-1
depends=(zlib)

build() {
  cmake_build -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF \
    -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
    -DENABLE_ZSTD=OFF -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=ON
}
