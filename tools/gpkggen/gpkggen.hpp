#pragma once
// Writes realistic RCN county packages (GeoPackage) for tests and benchmarks.
// The same options and seed always give the same file.

#include <cstdint>
#include <string>

namespace meridora::gpkggen {

struct Options {
    std::uint64_t seed = 1;
    std::int64_t transactions = 300;
    bool with_dzialki = true;
    bool with_budynki = true;
    bool with_lokale = true;
    // Ground areas in hectares (fractional) instead of whole square metres.
    bool hectares = true;
    // Vertices of a parcel outline (buildings get about a third of it).
    int parcel_vertices = 20;
    std::string county_code = "0264";
    // Stores the package the way the live register does: about a tenth of the
    // transactions also in an older version (written first, another price),
    // versions as date-times, one parcel area in twelve in square metres in a
    // hectare package, and premises areas as text with a decimal comma.
    bool live_register = false;
};

struct Summary {
    std::int64_t transactions = 0;
    std::int64_t dzialki_rows = 0;
    std::int64_t budynki_rows = 0;
    std::int64_t lokale_rows = 0;
};

// Creates (replacing) a package at `path`.
Summary generate_package(const std::string& path, const Options& options);

}  // namespace meridora::gpkggen
