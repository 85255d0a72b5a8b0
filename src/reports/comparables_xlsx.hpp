#pragma once
// Comparable transactions as a workbook: a summary sheet (title block,
// subject, radius, filters, the county set's exclusions and trend, the
// comparables' figures) and the comparables table by distance, set up to print.

#include "market/comparables.hpp"
#include "reports/report_frame.hpp"

#include <string>

namespace meridora::reports {

void write_comparables_xlsx(const std::string& output_path, const market::ComparablesResult& result,
                            const ReportContext& context = {});

}  // namespace meridora::reports
