#pragma once
// Where a geometry lies: the bounding box of a GeoPackage geometry blob, from
// the envelope of its header where it has one, otherwise from its coordinates.

#include <optional>
#include <string_view>
#include <vector>

namespace meridora::market {

struct XY {
    double x = 0;  // easting in EPSG:2180, as the package stores it
    double y = 0;  // northing
};

struct Box {
    double minx = 0, maxx = 0, miny = 0, maxy = 0;
    XY centre() const { return {(minx + maxx) / 2, (miny + maxy) / 2}; }
    void extend(const Box& other);
};

// The box of a GeoPackage geometry blob; none for an empty geometry, a blob
// that is not one, or one whose coordinates run past its end.
std::optional<Box> geometry_box(std::string_view blob);

// The box of (extended) WKB, any type, 2D or with Z/M; EWKB's SRID is skipped.
std::optional<Box> wkb_box(std::string_view wkb);

// The rings of a GeoPackage polygon or multipolygon blob (or a collection of
// them); none for other types or a damaged blob.
std::vector<std::vector<XY>> geometry_rings(std::string_view blob);

}  // namespace meridora::market
