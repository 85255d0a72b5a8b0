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
    // How deed dates are stored. `plain`: dates, some with a local time.
    // `register_utc`: the way the live register stores them, every deed as
    // the UTC instant of midnight in Poland ("2017-04-26T22:00:00.000Z" for 27
    // April) and about one deed in a hundred with a typed year ("0206",
    // "9200", "0006"). `register_twin`: the same deeds as plain dates, NULL
    // where the register has a typed year: the clean twin of `register_utc`
    // with the same seed.
    enum class Dates { plain, register_utc, register_twin };
    Dates dates = Dates::plain;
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
