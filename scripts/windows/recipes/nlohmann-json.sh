# nlohmann-json: header-only; headers, CMake package and pkg-config files.
source_package=nlohmann-json3
version=3.11.2-2
depends=()

build() {
  cmake_build -DJSON_BuildTests=OFF -DJSON_Install=ON
}
