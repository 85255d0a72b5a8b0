#pragma once
// Planar area of GeoPackage geometry blobs (2D Polygon and MultiPolygon WKB),
// read the way real packages need: a header whose envelope is wider or
// narrower than its flags say, and a last vertex cut short, are mended.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace meridora::txexport {

// A blob whose counts run past its end.
class GeometryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Point {
    double x = 0;
    double y = 0;
};

struct WkbHead {
    bool little_endian = true;
    std::uint32_t type = 0;
};

// How a stored geometry read: as it stands, mended (its WKB found away from
// where the flags put it, or a last vertex that is not whole dropped), or not
// at all (no usable geometry although the value is there).
enum class GeometryState : std::uint8_t { sound, repaired, unreadable };

// What a count of unreadable geometries is called, and of mended ones.
inline constexpr std::string_view UNREADABLE_GEOMETRY = "uszkodzona geometria";
inline constexpr std::string_view REPAIRED_GEOMETRY = "naprawiona geometria";

// Where the WKB of a GeoPackage blob starts. The flags' envelope size is taken
// when a WKB geometry plausibly starts there; otherwise the first of the
// envelope sizes 0, 32, 48 and 64 that gives one.
struct GpkgLayout {
    std::size_t start = 8;
    bool little = true;     // the header's byte order (its envelope's doubles)
    bool envelope = false;  // minx, maxx, miny, maxy lie at offset 8, before the WKB
    bool moved = false;     // the WKB is not where the flags put it
    bool plausible = true;  // a WKB byte order and geometry type start there
};
// None for a blob that is not a GeoPackage geometry, an empty geometry, or a
// header without a body.
std::optional<GpkgLayout> gpkg_layout(std::string_view blob);
// Whether a byte-order byte (0 or 1) and a known geometry type (with Z, M or
// an SRID in either the ISO or the extended form) start at `offset`.
bool plausible_wkb_start(std::string_view bytes, std::size_t offset);

std::optional<std::string_view> gpkg_geometry_to_wkb(std::optional<std::string_view> blob);
WkbHead _read_wkb_byte_order(std::string_view wkb, std::size_t offset);
double _ring_area(const std::vector<Point>& points);
// The area (nothing for a non-polygon) and the offset just past the polygon.
std::pair<std::optional<double>, std::size_t> _parse_polygon_area(std::string_view wkb,
                                                                  std::size_t offset = 0);

struct BlobArea {
    std::optional<double> area;
    GeometryState state = GeometryState::sound;
};
// The area and how the blob read; never throws. An absent blob and an empty
// geometry are sound and have no area.
BlobArea measure_gpkg_blob(std::optional<std::string_view> blob);

// The area; a blob that cannot be read even leniently throws GeometryError.
std::optional<double> geometry_area_from_gpkg_blob(std::optional<std::string_view> blob);

}  // namespace meridora::txexport
