#pragma once
// The market analysis as a workbook: a summary with the filters, counts,
// figures, trend and a native scatter chart of unit prices over time with a
// trendline (restyled in the spreadsheet like any chart), the period
// table, and the transactions.

#include "market/analysis.hpp"

#include <string>

namespace meridora::reports {

void write_analysis_xlsx(const std::string& output_path, const market::AnalysisResult& result);

}  // namespace meridora::reports
