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
    bool values_in_m2() const { return !fractional_; }

private:
    void add(const Value& v);
    bool fractional_ = false;
};

bool detect_ground_area_is_in_m2(const Rows& parcels, const Rows& others);
std::optional<double> get_transaction_ground_area_m2(const Rows& parcels, const Rows& others,
                                                     bool values_in_m2);
std::optional<double> get_total_area(const Rows& rows, const std::vector<Col>& key_columns, Col area_column);

}  // namespace meridora::txexport
