#pragma once
// Comparable transactions as JSON: the subject, the radius, the exclusions of
// the county set, the comparables' own unit-price figures, the county trend
// that corrected their prices, and the comparables by distance.

#include "market/comparables.hpp"

#include <string>

namespace meridora::reports {

std::string comparables_json_text(const market::ComparablesResult& result);
void write_comparables_json(const std::string& output_path, const market::ComparablesResult& result);

}  // namespace meridora::reports
