#pragma once
// The market-analysis report a valuer attaches to a valuation: filters,
// counts and figures, the scatter of unit prices with the trend line, the
// median and quartile band per period, a histogram, the period table, page
// numbers and the running footer of the statistics report.

#include "market/analysis.hpp"

#include <ctime>
#include <functional>
#include <string>

namespace meridora::reports {

struct AnalysisPdfContext {
    std::string source_name;         // the county or the source file, in the running footer
    std::function<std::tm()> clock;  // local time of generation; unset: the local clock
};

std::string analysis_pdf_bytes(const market::AnalysisResult& result, const AnalysisPdfContext& context);
void write_analysis_pdf(const std::string& output_path, const market::AnalysisResult& result,
                        const AnalysisPdfContext& context);

}  // namespace meridora::reports
