# expat: the XML parser of the workbook search.
source_package=expat
version=2.5.0-1+deb12u6
depends=()

build() {
  # Debian's CVE patches test `#if XML_DTD == 1`, while the CMake template
  # defines XML_DTD empty; defining it as 1 keeps DTD handling on.
  sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' expat/expat_config.h.cmake
  CMAKE_SOURCE=expat cmake_build -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF \
    -DEXPAT_BUILD_DOCS=OFF -DEXPAT_SHARED_LIBS=ON
}
