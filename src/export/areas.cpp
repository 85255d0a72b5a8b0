/*
 * Works out areas in square metres from values whose unit is not stated. The detector goes over
 * the whole package first, and its verdict is then passed to the parcel and transaction functions
 * as the default unit, which a parcel's outline may overrule. A transaction's ground area is
 * summed over its distinct parcels, with a single declared area as fallback.
 */
#include "export/areas.hpp"

#include "export/cells.hpp"
#include "export/geometry.hpp"

#include <algorithm>
#include <cmath>

namespace meridora::txexport {

// Once a fractional value is met the verdict is final. Values that are not numbers leave it alone,
// so a package without readable areas counts as square metres.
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

namespace {

// A parcel outline's area; a corrupt or missing outline gives none and the package unit stands.
std::optional<double> parcel_map_area(const Value& geometry) {
    // A measurement that carries an error counts as no outline, like a blob that cannot be read.
    if (auto* m = std::get_if<MeasuredArea>(&geometry)) return m->error.empty() ? m->area : std::nullopt;
    if (auto* b = std::get_if<Blob>(&geometry)) {
        try {
            return geometry_area_from_gpkg_blob(b->bytes);
        } catch (const GeometryError&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

ParcelArea parcel_area_m2(double register_value, std::optional<double> map_area, bool values_in_m2) {
    ParcelArea out;
    out.in_m2 = values_in_m2;
    out.m2 = values_in_m2 ? register_value : register_value * 10000.0;
    // Written as a negation so that a NaN map area is refused too.
    if (!map_area || !(*map_area > 0)) return out;
    auto near = [&](double reading) { return reading >= *map_area / 2 && reading <= *map_area * 2; };
    const double as_m2 = register_value, as_ha = register_value * 10000.0;
    const bool m2_fits = near(as_m2), ha_fits = near(as_ha);
    // The readings differ by 10000 and the accepted range spans only a factor of 4, so equality
    // means that neither fits. With 0.15 against a map area of 1480, only the hectare reading,
    // 1500, fits and is taken.
    if (m2_fits == ha_fits) return out;
    out.unit_from_map = true;
    out.unit_changed = m2_fits != values_in_m2;
    out.in_m2 = m2_fits;
    out.m2 = m2_fits ? as_m2 : as_ha;
    return out;
}

std::optional<ParcelArea> parcel_area_m2(const Row& parcel, bool values_in_m2) {
    auto area = safe_float(parcel.get(Col::dzi_pow_ewid));
    if (!area) return std::nullopt;
    return parcel_area_m2(*area, parcel_map_area(parcel.get(Col::geometry)), values_in_m2);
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
        // An empty share and the unresolved "?" count as the whole parcel; "1/2" leaves it out.
        if (!share.empty() && share != "1/1" && share != "?") continue;  // a part share
        auto area = parcel_area_m2(distinct[i], values_in_m2);
        if (!area) continue;
        sum += area->m2;
        any = true;
    }
    // A flag, not the sum, decides here, so a readable area of 0 does not lead to the fallback.
    if (any) return sum;

    std::optional<double> best;
    auto consider = [&](const Row& r) {
        // The largest value is taken, so repeated rows need no deduplication.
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
    // The total stays empty until a number is met, which keeps "no area" apart from 0.
    for (const auto& r : dedupe_component_rows(rows, key_columns))
        if (auto v = safe_float(r.get(area_column))) total = total.value_or(0.0) + *v;
    return total;
}

}  // namespace meridora::txexport
