#pragma once
// Ground, building and premises area totals of a transaction, and the
// ground-area unit (square metres or hectares) of a whole package.

#include "export/rows.hpp"

#include <optional>
#include <vector>

namespace meridora::txexport {

// Decides the unit from every parcel, building and premises row of a package:
// square metres unless some ground area has a fractional part.
class GroundUnitDetector {
public:
    void add_parcel(const Row& row);
    void add_other(const Row& row);  // a building or premises row
    // One ground-area value met outside a row.
    void add(const Value& v);
    bool values_in_m2() const { return !fractional_; }

private:
    bool fractional_ = false;
};

bool detect_ground_area_is_in_m2(const Rows& parcels, const Rows& others);

// The register area of one parcel in square metres. Packages are known to mix
// hectares and square metres, so where the parcel has an outline its map area
// settles the unit: a reading (m² or ha) within a factor of 2 of the map area,
// when the other reading is not, wins over the package-wide unit.
struct ParcelArea {
    double m2 = 0;
    bool in_m2 = true;           // the unit the register value was read in
    bool unit_from_map = false;  // the map area settled the unit
    bool unit_changed = false;   // ... and it differs from the package-wide unit
};
std::optional<ParcelArea> parcel_area_m2(const Row& parcel, bool values_in_m2);
// The same rule for a register value and a map area given directly.
ParcelArea parcel_area_m2(double register_value, std::optional<double> map_area, bool values_in_m2);
std::optional<double> get_transaction_ground_area_m2(const Rows& parcels, const Rows& others,
                                                     bool values_in_m2);
std::optional<double> get_total_area(const Rows& rows, const std::vector<Col>& key_columns, Col area_column);

}  // namespace meridora::txexport
