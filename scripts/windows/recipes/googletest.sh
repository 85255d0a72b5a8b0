# GoogleTest and GoogleMock for the test binaries run under Wine; static, so
# each test binary needs no gtest DLL and no GTEST_LINKED_AS_SHARED_LIBRARY.
source_package=googletest
version=1.12.1-0.2
depends=()

build() {
  cmake_build -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}
