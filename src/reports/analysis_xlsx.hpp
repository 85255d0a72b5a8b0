#pragma once
// The market analysis as a workbook: a summary with the title block, filters,
// counts, figures and trend, the period table, the transactions, and a native
// scatter chart of unit prices over time with a trendline on a sheet of its own
// (restyled in the spreadsheet like any chart); every sheet set up to print.

#include "market/analysis.hpp"
#include "reports/report_frame.hpp"

#include <string>

namespace meridora::reports {

void write_analysis_xlsx(const std::string& output_path, const market::AnalysisResult& result,
                         const ReportContext& context = {});

}  // namespace meridora::reports
