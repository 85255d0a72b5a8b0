#pragma once
// Place names for the map, offline: where each gmina of the analysed set
// lies (its transactions' gmina codes with the unit table's names), and the
// precincts of the parcels and buildings in view (their identifiers with the
// names the precinct cache holds). A name nobody knows is left out.

#include "market/analysis.hpp"
#include "market/map_index.hpp"
#include "places/names.hpp"

#include <string>
#include <vector>

namespace meridora::market {

struct PlaceName {
    XY at;
    std::string text;
    bool gmina = false;  // a gmina's name, else a precinct's
};

// Each named gmina at the median point of the set's transactions whose first
// gmina code is its own. `data` is the read the set was analysed from.
std::vector<PlaceName> gmina_names_on_map(const MapIndex& index, const AnalysisResult& result,
                                          const MarketData& data);

// Each precinct the cache names, at the median centre of its outlines.
std::vector<PlaceName> precinct_names_on_map(const std::vector<Outline>& outlines, const places::ObrebMap& names);

}  // namespace meridora::market
