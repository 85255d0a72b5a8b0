/*
 * Works out where to write place names on the map. Both functions gather points under a code or
 * identifier in a Spread, then emit one label per named group at its middle. Gminas take their
 * points from the map index, joined back to the market data by transaction identifier; precincts
 * take the centres of outlines already read.
 */
#include "market/map_places.hpp"

#include <algorithm>
#include <map>

namespace meridora::market {

namespace {

// Reorders v and needs at least one value. An even count gives the upper middle value: 10, 20, 30,
// 40 gives 30.
double median(std::vector<double>& v) {
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// The median of the points' x and of their y: inside a compact place even
// where a few of its points lie far out.
struct Spread {
    std::vector<double> xs, ys;
    void add(XY p) {
        xs.push_back(p.x);
        ys.push_back(p.y);
    }
    // x and y are taken separately, so the result need not be one of the points added.
    XY middle() { return {median(xs), median(ys)}; }
};

}  // namespace

std::vector<PlaceName> gmina_names_on_map(const MapIndex& index, const AnalysisResult& result,
                                          const MarketData& data) {
    std::map<std::string, Spread> by_code;
    for (const MapItem& item : index.items()) {
        // Guards the array access when the index holds a position beyond this result.
        if (item.transaction >= result.transactions.size()) continue;
        const std::string& txid = result.transactions[item.transaction].txid;
        // The binary search relies on data.transactions being in ascending order of txid.
        auto it = std::lower_bound(data.transactions.begin(), data.transactions.end(), txid,
                                   [](const MarketTransaction& t, const std::string& id) { return t.txid < id; });
        if (it == data.transactions.end() || it->txid != txid || it->gminas.empty()) continue;
        by_code[it->gminas.front()].add(item.point);
    }
    std::vector<PlaceName> out;
    for (auto& [code, spread] : by_code) {
        auto name = data.gminas.find(code);
        if (name == data.gminas.end() || name->second.empty()) continue;
        out.push_back({spread.middle(), name->second, true});
    }
    return out;
}

std::vector<PlaceName> precinct_names_on_map(const std::vector<Outline>& outlines, const places::ObrebMap& names) {
    std::map<std::string, Spread> by_id;
    for (const Outline& o : outlines) {
        if (o.identifier.empty() || o.rings.empty() || o.rings.front().empty()) continue;
        const std::string id = places::extract_obreb_identifier(o.identifier);
        // Unknown precincts are dropped here, so names.at below finds every id.
        if (id.empty() || !names.count(id)) continue;
        // The box starts at a real vertex, since one starting at zero would stretch to the origin.
        // Each outline adds one centre, however many vertices it has.
        Box b{o.rings.front().front().x, o.rings.front().front().x, o.rings.front().front().y,
              o.rings.front().front().y};
        for (const XY& p : o.rings.front()) b.extend({p.x, p.x, p.y, p.y});
        by_id[id].add(b.centre());
    }
    std::vector<PlaceName> out;
    for (auto& [id, spread] : by_id) out.push_back({spread.middle(), names.at(id), false});
    return out;
}

}  // namespace meridora::market
