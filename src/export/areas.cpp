#include "export/areas.hpp"

#include "export/cells.hpp"

#include <algorithm>
#include <cmath>

namespace meridora::txexport {

void GroundUnitDetector::add(const Value& v) {
    if (fractional_) return;
    if (auto d = safe_float(v); d && std::floor(*d) != *d) fractional_ = true;
}

void GroundUnitDetector::add_parcel(const Row& row) {
    add(row.get(Col::dzi_pow_ewid));
    add(row.get(Col::nier_pow_gruntu));
}

void GroundUnitDetector::add_other(const Row& row) {
    add(row.get(Col::nier_pow_gruntu));
}

bool detect_ground_area_is_in_m2(const Rows& parcels, const Rows& others) {
    GroundUnitDetector d;
    for (const auto& r : parcels)
        d.add_parcel(r);
    for (const auto& r : others)
        d.add_other(r);
    return d.values_in_m2();
}

std::optional<double> get_transaction_ground_area_m2(const Rows& parcels, const Rows& others,
                                                     bool values_in_m2) {
    const double factor = values_in_m2 ? 1.0 : 10000.0;
    Rows distinct = dedupe_component_rows(parcels, {Col::dzi_id_dzialki, Col::dzi_nr_dzialki});
    std::vector<std::string> shares = resolve_udzial_per_dzialka(distinct);
    double sum = 0;
    bool any = false;
    for (size_t i = 0; i < distinct.size(); ++i) {
        const std::string& share = shares[i];
        if (!share.empty() && share != "1/1" && share != "?") continue;  // a part share
        auto area = safe_float(distinct[i].get(Col::dzi_pow_ewid));
        if (!area) continue;
        sum += *area * factor;
        any = true;
    }
    if (any) return sum;

    std::optional<double> best;
    auto consider = [&](const Row& r) {
        auto v = safe_float(r.get(Col::nier_pow_gruntu));
        if (v && *v > 0) best = std::max(best.value_or(*v * factor), *v * factor);
    };
    for (const auto& r : parcels)
        consider(r);
    for (const auto& r : others)
        consider(r);
    return best;
}

std::optional<double> get_total_area(const Rows& rows, const std::vector<Col>& key_columns, Col area_column) {
    std::optional<double> total;
    for (const auto& r : dedupe_component_rows(rows, key_columns))
        if (auto v = safe_float(r.get(area_column))) total = total.value_or(0.0) + *v;
    return total;
}

}  // namespace meridora::txexport
