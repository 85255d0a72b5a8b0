/*
 * Settles the unit of each ground value and adds values up into transaction totals in square
 * metres. A value is tried against its map area, then against its written form, and each test may
 * give no verdict. GroundUnitDetector counts the verdicts over the package's rows, and its
 * majority is what callers hand back as `package_in_m2`, so the counting and merging have to be
 * done before totals are built. transaction_ground_area prefers the sum of the parcels and falls
 * back to the property's own stated area. Readings and decisions that deserve attention travel
 * along as notes.
 */
#include "export/areas.hpp"

#include "export/cells.hpp"
#include "export/geometry.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace meridora::txexport {

// With a map area of 800 the accepted window is 400 to 1600: 0.08 fits as hectares (800 m²), 790
// fits as square metres, and 5 fits neither way (5 or 50000). The two readings differ 10000 times
// while the window spans 4 times, so for finite numbers equal flags mean that neither fits. The
// negated comparison also turns away a NaN map area.
std::optional<bool> unit_by_map(double value, std::optional<double> map_area) {
    if (!map_area || !(*map_area > 0)) return std::nullopt;
    auto near = [&](double reading) { return reading >= *map_area / 2 && reading <= *map_area * 2; };
    const bool m2_fits = near(value), ha_fits = near(value * 10000.0);
    if (m2_fits == ha_fits) return std::nullopt;
    return m2_fits;
}

// The order of the tests matters: 0 is a whole number too, but is caught by the first test and
// counts as hectares, which still gives 0 m². So 0.4 and 1.2345 are hectares, 1200 is square
// metres, and 12.5 stays open.
std::optional<bool> unit_by_form(double value) {
    if (!std::isfinite(value) || value < 0) return std::nullopt;
    if (value < 1) return false;
    if (std::floor(value) == value) return true;
    // The decimals of the shortest text that reads back as the value.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    const auto point = text.find('.');
    // For "1.2345" this is 6 - 1 - 1 = 4 decimals, hence hectares; "58.47" has 2 and proves
    // nothing.
    if (point != std::string_view::npos && text.size() - point - 1 > 2) return false;
    return std::nullopt;
}

// A value that neither test decides is left out of both counts, so it cannot tilt the majority
// later applied to just such values.
void GroundUnitDetector::vote(double value, std::optional<double> map_area) {
    auto unit = unit_by_map(value, map_area);
    if (!unit) unit = unit_by_form(value);
    if (unit) ++(*unit ? m2_ : ha_);
}

void GroundUnitDetector::add(const Value& v) {
    if (auto d = safe_float(v)) vote(*d, std::nullopt);
}

// One parcel row can cast two votes, one for its own area and one for the property's. A property
// area repeated on several rows votes once per row.
void GroundUnitDetector::add_parcel(const Row& row) {
    if (auto d = safe_float(row.get(Col::dzi_pow_ewid))) vote(*d, parcel_map_area(row.get(Col::geometry)));
    add(row.get(Col::nier_pow_gruntu));
}

// The property's ground area is judged against all of its parcels' outlines
// when its transaction is built; for the package's count its form suffices.
void GroundUnitDetector::add_other(const Row& row) {
    add(row.get(Col::nier_pow_gruntu));
}

// The counts are plain sums, so detectors filled over separate rows can be merged in whatever
// order they finish.
void GroundUnitDetector::merge(const GroundUnitDetector& other) {
    m2_ += other.m2_;
    ha_ += other.ha_;
}

// An outline measured earlier comes as MeasuredArea, and its area is ignored when it carries an
// error. A raw blob is measured anew at each call.
std::optional<double> parcel_map_area(const Value& geometry) {
    if (auto* m = std::get_if<MeasuredArea>(&geometry)) return m->error.empty() ? m->area : std::nullopt;
    if (auto* b = std::get_if<Blob>(&geometry)) return measure_gpkg_blob(b->bytes).area;
    return std::nullopt;
}

// `how` keeps its default, package, unless one of the tests answers. An undecided 12.5 becomes
// 125000 m² in a hectare package and stays 12.5 in a square metre one.
ParcelArea ground_value_m2(double register_value, std::optional<double> map_area, bool package_in_m2) {
    ParcelArea out;
    out.in_m2 = package_in_m2;
    if (auto unit = unit_by_map(register_value, map_area)) {
        out.in_m2 = *unit;
        out.how = UnitHow::map;
    } else if (auto form = unit_by_form(register_value)) {
        out.in_m2 = *form;
        out.how = UnitHow::form;
    }
    out.m2 = out.in_m2 ? register_value : register_value * 10000.0;
    return out;
}

std::optional<ParcelArea> parcel_area_m2(const Row& parcel, bool package_in_m2) {
    auto area = safe_float(parcel.get(Col::dzi_pow_ewid));
    if (!area) return std::nullopt;
    return ground_value_m2(*area, parcel_map_area(parcel.get(Col::geometry)), package_in_m2);
}

// `unreadable` is set but never cleared here, so a caller can pass one flag through a whole loop.
// Blank text counts as absent and leaves it alone.
std::optional<double> area_value(const Value& v, bool& unreadable) {
    auto d = safe_float(v);
    if (!d)
        if (auto* s = std::get_if<std::string_view>(&v); s && s->find_first_not_of(" \t\r\n") != std::string_view::npos)
            unreadable = true;
    return d;
}

namespace {

// A value's unit is worth a note where it is not what its form alone says:
// an outline that overrode or settled the form, or the package's unit.
void note_unit(double value, const ParcelArea& a, TxNotes& notes) {
    if (a.how == UnitHow::package) notes.add(TxNote::unit_from_package);
    // An undecided form compares unequal to either unit, so 12.5 settled by an outline is noted,
    // while 0.08 read as hectares by both tests is not.
    if (a.how == UnitHow::map && unit_by_form(value) != std::optional<bool>(a.in_m2)) notes.add(TxNote::unit_from_map);
}

}  // namespace

// Works in two stages: the sum of the distinct parcels not sold in part and, where that finds no
// readable value, the largest property area stated on the rows of `parcels` and `others`.
GroundArea transaction_ground_area(const Rows& parcels, const Rows& others, bool package_in_m2) {
    GroundArea out;
    bool unreadable = false;
    Rows distinct = dedupe_component_rows(parcels, {Col::dzi_id_dzialki, Col::dzi_nr_dzialki});
    // Shares are resolved after the duplicates are gone, because a text listing several fractions
    // is dealt out by the number of rows. shares[i] belongs to distinct[i].
    std::vector<std::string> shares = resolve_udzial_per_dzialka(distinct);
    // The property's ground area measures the transaction's parcels: their outlines together.
    std::optional<double> map_total;
    double sum = 0;
    bool any = false;
    for (size_t i = 0; i < distinct.size(); ++i) {
        const std::optional<double> map = parcel_map_area(distinct[i].get(Col::geometry));
        // Added up before the share test below, so that parcels sold in part still count towards
        // the outline total that the fallback compares with.
        if (map) map_total = map_total.value_or(0.0) + *map;
        const std::string& share = shares[i];
        // An empty share and "?" (fractions that could not be matched to the rows) count as whole.
        if (!share.empty() && share != "1/1" && share != "?") continue;  // a part share
        auto value = area_value(distinct[i].get(Col::dzi_pow_ewid), unreadable);
        if (!value) continue;
        const ParcelArea a = ground_value_m2(*value, map, package_in_m2);
        ++out.units[static_cast<std::size_t>(a.how)];
        note_unit(*value, a, out.notes);
        sum += a.m2;
        any = true;
    }
    if (unreadable) out.notes.add(TxNote::area_unreadable);
    // One readable parcel is enough to settle the result; the property's area is then not
    // consulted.
    if (any) {
        out.m2 = sum;
        return out;
    }

    std::optional<ParcelArea> best;
    double best_value = 0;
    // Takes the largest value instead of a sum, since each row may repeat the area of the same
    // property. Values are compared in square metres after their units are settled, so 0.2 ha
    // beats 900 m². Zero, negative and NaN values are passed over.
    auto consider = [&](const Row& r) {
        auto v = area_value(r.get(Col::nier_pow_gruntu), unreadable);
        if (!v || !(*v > 0)) return;
        const ParcelArea a = ground_value_m2(*v, map_total, package_in_m2);
        if (!best || a.m2 > best->m2) {
            best = a;
            best_value = *v;
        }
    };
    for (const auto& r : parcels)
        consider(r);
    for (const auto& r : others)
        consider(r);
    // The flag may still be set from the parcels above, so their unreadable areas are reported on
    // this path as well.
    if (unreadable) out.notes.add(TxNote::area_unreadable);
    if (best) {
        out.m2 = best->m2;
        ++out.units[static_cast<std::size_t>(best->how)];
        note_unit(best_value, *best, out.notes);
    }
    return out;
}

std::optional<double> get_transaction_ground_area_m2(const Rows& parcels, const Rows& others,
                                                     bool package_in_m2) {
    return transaction_ground_area(parcels, others, package_in_m2).m2;
}

// Stays empty when no row has a readable number, which keeps "unknown" apart from a total of 0.
std::optional<double> get_total_area(const Rows& rows, const std::vector<Col>& key_columns, Col area_column) {
    std::optional<double> total;
    for (const auto& r : dedupe_component_rows(rows, key_columns))
        if (auto v = safe_float(r.get(area_column))) total = total.value_or(0.0) + *v;
    return total;
}

// "1/2" gives 0.5. "3/2", "0/4", "1/2/3" and "1" all give 1.0, as both sides must be whole
// positive numbers with nothing after them and the first must be the smaller.
double row_share(const Row& row) {
    std::string scratch;
    std::string_view t = trimmed_view(row.get(Col::nier_udzial), scratch);
    const auto slash = t.find('/');
    if (slash == std::string_view::npos) return 1.0;
    auto number = [](std::string_view s, double& out) {
        while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
        while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
        std::int64_t n = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
        if (ec != std::errc() || end != s.data() + s.size() || n <= 0) return false;
        out = static_cast<double>(n);
        return true;
    };
    double a = 0, b = 0;
    if (!number(t.substr(0, slash), a) || !number(t.substr(slash + 1), b) || a >= b) return 1.0;
    return a / b;
}

// An area of 58.47 sold with a share of 1/2 adds 29.235 and a note. Of repeated rows for the same
// premises the first one supplies both area and share.
std::optional<double> premises_area(const Rows& premises, TxNotes& notes) {
    std::optional<double> total;
    bool unreadable = false;
    for (const auto& r : dedupe_component_rows(premises, {Col::lok_id_lokalu, Col::lok_nr_lokalu})) {
        auto v = area_value(r.get(Col::lok_pow_uzyt), unreadable);
        if (!v) continue;
        const double share = row_share(r);
        if (share < 1.0) notes.add(TxNote::share_counted);
        total = total.value_or(0.0) + *v * share;
    }
    if (unreadable) notes.add(TxNote::area_unreadable);
    return total;
}

}  // namespace meridora::txexport
