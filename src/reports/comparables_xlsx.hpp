#pragma once
// Comparable transactions as a workbook: a summary sheet (subject, radius,
// filters, the county set's exclusions and trend, the comparables' figures)
// and the comparables table by distance.

#include "market/comparables.hpp"

#include <string>

namespace meridora::reports {

void write_comparables_xlsx(const std::string& output_path, const market::ComparablesResult& result);

}  // namespace meridora::reports
