# curl: HTTPS through Windows' own TLS (Schannel), no OpenSSL.
source_package=curl
version=7.88.1-10+deb12u15
depends=(zlib)
# Debian's last two patches rename the library for its gnutls and nss
# flavours (its own build reverses them for the OpenSSL one).
skip_patches=(90_gnutls.patch 99_nss.patch)

build() {
  cmake_build -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBPSL=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_ZLIB=ON \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DENABLE_MANUAL=OFF -DCURL_DISABLE_LDAP=ON \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
}
