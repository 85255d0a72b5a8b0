#pragma once
// Where a geometry lies: the bounding box of a GeoPackage geometry blob, from
// the envelope of its header where it has one, otherwise from its coordinates.

#include "export/geometry.hpp"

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
// that is not one, or one whose coordinates run past its end. A header whose
// envelope is wider or narrower than its flags say, and a last vertex that is
// not whole, are read as the area reader reads them.
std::optional<Box> geometry_box(std::string_view blob);

// The box of a GeoPackage blob's header envelope; none when it has none, or
// none that can be trusted (no WKB geometry starts after it). Reads no more
// than the first ENVELOPE_HEAD bytes of the blob.
inline constexpr std::size_t ENVELOPE_HEAD = 8 + 64 + 5;
std::optional<Box> envelope_box(std::string_view head);

// The box of (extended) WKB, any type, 2D or with Z/M; EWKB's SRID is skipped.
std::optional<Box> wkb_box(std::string_view wkb);

// The rings of a GeoPackage polygon or multipolygon blob (or a collection of
// them); none for other types or a damaged blob.
std::vector<std::vector<XY>> geometry_rings(std::string_view blob);

// Whether a stored geometry gives a place, checked from its structure alone
// (no coordinate is read): sound (an empty blob or geometry included),
// repaired, or unreadable (no place to take from it).
txexport::GeometryState geometry_state(std::string_view blob);

}  // namespace meridora::market
