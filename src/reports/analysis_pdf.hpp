#pragma once
// The market-analysis report a valuer attaches to a valuation: filters,
// counts and figures, the scatter of unit prices with the trend line, the
// median and quartile band per period, a histogram, the period table, the
// transactions, page numbers and the running footer of the statistics report.

#include "market/analysis.hpp"
#include "reports/report_frame.hpp"

#include <cstddef>
#include <ctime>
#include <functional>
#include <string>

namespace meridora::reports {

// At most this many transactions are listed at the end of the report.
inline constexpr std::size_t PDF_TRANSACTIONS_LISTED = 300;

// The county (in the title block and the running footer) and the clock.
using AnalysisPdfContext = ReportContext;

std::string analysis_pdf_bytes(const market::AnalysisResult& result, const AnalysisPdfContext& context);
void write_analysis_pdf(const std::string& output_path, const market::AnalysisResult& result,
                        const AnalysisPdfContext& context);

}  // namespace meridora::reports
