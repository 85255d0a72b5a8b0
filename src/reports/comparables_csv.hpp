#pragma once
// The comparables table as CSV for a Polish spreadsheet: UTF-8 with a
// byte-order mark, ";" between fields, decimal comma, one row per comparable
// by distance; with none, the header alone.

#include "market/comparables.hpp"

#include <string>

namespace meridora::reports {

std::string comparables_csv_text(const market::ComparablesResult& result);
void write_comparables_csv(const std::string& output_path, const market::ComparablesResult& result);

}  // namespace meridora::reports
