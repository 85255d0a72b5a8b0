#pragma once
// The market analysis as JSON: every figure, machine-readable. Unit prices
// are the workbook's (rounded to the grosz); what is computed from them is not rounded.

#include "market/analysis.hpp"

#include <string>

namespace meridora::reports {

std::string analysis_json_text(const market::AnalysisResult& result);
void write_analysis_json(const std::string& output_path, const market::AnalysisResult& result);

}  // namespace meridora::reports
