#pragma once
// Ground, building and premises area totals of a transaction, and the unit
// (square metres or hectares) of each ground-area value.
//
// Packages mix hectares and square metres, so every ground value is judged on
// its own: by the map area of what it measures, else by how it is written,
// and only where neither decides by the unit most of the package's decided
// values have.

#include "core/tx_notes.hpp"
#include "export/rows.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace meridora::txexport {

// How a ground value's unit was decided.
enum class UnitHow : std::uint8_t { map, form, package };

// The unit the map area gives a register value: true for m², false for ha;
// nothing unless exactly one reading lies within a factor of 2 of the map area.
std::optional<bool> unit_by_map(double value, std::optional<double> map_area);
// The unit the written form gives: below 1, or more than two decimals, is
// hectares; a whole number of 1 or more is square metres; else nothing.
std::optional<bool> unit_by_form(double value);

// Counts the units the package's values decide, for the values nothing else decides.
class GroundUnitDetector {
public:
    // A value and the map area of what it measures, where there is one.
    void vote(double value, std::optional<double> map_area);
    // A stored value judged by its form only (a row never read into memory).
    void add(const Value& v);
    // A parcel's register area by its outline, its property's ground area by its form.
    void add_parcel(const Row& row);
    // A building's or premises' property ground area, by its form.
    void add_other(const Row& row);
    void merge(const GroundUnitDetector& other);
    // The unit most decided values have; square metres on a tie or with none.
    bool values_in_m2() const { return m2_ >= ha_; }

private:
    std::int64_t m2_ = 0, ha_ = 0;
};

// Decisions by kind (map, form, package), over some ground values.
using UnitCounts = std::array<std::int64_t, 3>;

// The register area of one parcel in square metres and how its unit was decided.
struct ParcelArea {
    double m2 = 0;
    bool in_m2 = true;  // the unit the register value was read in
    UnitHow how = UnitHow::package;
};
// One ground value, its map area and the package's unit for undecided values.
ParcelArea ground_value_m2(double register_value, std::optional<double> map_area, bool package_in_m2);
std::optional<ParcelArea> parcel_area_m2(const Row& parcel, bool package_in_m2);
// A parcel outline's area; none for a missing, empty or unreadable outline.
std::optional<double> parcel_map_area(const Value& geometry);

// The ground area of a transaction, the decisions behind it and its notes
// (a unit noted only where it is not what the value's form alone says).
struct GroundArea {
    std::optional<double> m2;
    UnitCounts units{};
    TxNotes notes;
};
GroundArea transaction_ground_area(const Rows& parcels, const Rows& others, bool package_in_m2);
std::optional<double> get_transaction_ground_area_m2(const Rows& parcels, const Rows& others,
                                                     bool package_in_m2);
std::optional<double> get_total_area(const Rows& rows, const std::vector<Col>& key_columns, Col area_column);

// An area value: nothing when absent; `unreadable` set where text holds no number.
std::optional<double> area_value(const Value& v, bool& unreadable);

// The share a component row was sold in, from its "a/b" text: 1 when whole,
// absent or not a fraction below 1.
double row_share(const Row& row);

// The premises area of a transaction: each distinct premises' usable area
// times the share it was sold in.
std::optional<double> premises_area(const Rows& premises, TxNotes& notes);

}  // namespace meridora::txexport
