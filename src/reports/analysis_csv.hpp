#pragma once
// The period table of a market analysis as CSV for a Polish spreadsheet:
// UTF-8 with a byte-order mark, ";" between fields, decimal comma, and a
// last row "Razem" for the whole set.

#include "market/analysis.hpp"

#include <string>

namespace meridora::reports {

std::string analysis_csv_text(const market::AnalysisResult& result);
void write_analysis_csv(const std::string& output_path, const market::AnalysisResult& result);

}  // namespace meridora::reports
