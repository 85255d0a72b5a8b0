#pragma once
// WGS84 latitude and longitude to the national grid EPSG:2180 and back,
// through PROJ, and whether a point lies in Poland (the grid's area of use).

#include "market/points.hpp"

namespace meridora::market {

struct LatLon {
    double lat = 0, lon = 0;  // degrees
};

// Easting and northing in metres, the order the package stores them.
XY wgs84_to_cs92(LatLon p);
LatLon cs92_to_wgs84(XY p);

// Within the bounds of EPSG:2180's area of use (Poland, onshore and offshore).
bool in_poland(LatLon p);

}  // namespace meridora::market
