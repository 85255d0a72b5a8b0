#pragma once
// Planar area of GeoPackage geometry blobs (2D Polygon and MultiPolygon WKB).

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

std::optional<std::string_view> gpkg_geometry_to_wkb(std::optional<std::string_view> blob);
WkbHead _read_wkb_byte_order(std::string_view wkb, std::size_t offset);
double _ring_area(const std::vector<Point>& points);
// The area (nothing for a non-polygon) and the offset just past the polygon.
std::pair<std::optional<double>, std::size_t> _parse_polygon_area(std::string_view wkb,
                                                                  std::size_t offset = 0);
std::optional<double> geometry_area_from_gpkg_blob(std::optional<std::string_view> blob);

}  // namespace meridora::txexport
