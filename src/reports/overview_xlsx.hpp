#pragma once
// The overview workbook of a batch folder: one row per county with each
// group's count, price sum and period (and, where analysed, the unit-price
// figures and trend), and a summary per voivodeship. Colour scales make the
// dear and the fast-rising counties stand out.

#include "market/batch_state.hpp"

#include <string>

namespace meridora::reports {

inline constexpr const char* OVERVIEW_COUNTIES_SHEET = "Powiaty";
inline constexpr const char* OVERVIEW_VOIVODESHIPS_SHEET = "Województwa";

// Writes the overview of every county in `state` (by code) to `output_path`,
// replacing any file there only once complete.
void write_overview_xlsx(const std::string& output_path, const market::BatchState& state);

}  // namespace meridora::reports
