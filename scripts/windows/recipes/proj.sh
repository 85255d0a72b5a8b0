# PROJ: WGS84 <-> EPSG:2180. Its proj.db is made by the host's sqlite3 from
# the SQL in the sources; no network grids, so neither curl nor TIFF.
source_package=proj
version=9.1.1-1
depends=(sqlite3)

build() {
  cmake_build -DENABLE_TIFF=OFF -DENABLE_CURL=OFF \
    -DBUILD_TESTING=OFF -DBUILD_APPS=OFF -DBUILD_PROJSYNC=OFF -DNLOHMANN_JSON_ORIGIN=internal \
    -DEXE_SQLITE3=/usr/bin/sqlite3 -DSQLite3_INCLUDE_DIR="$prefix/include" \
    -DSQLite3_LIBRARY="$prefix/lib/libsqlite3.dll.a"
}
