#pragma once
// The comparables report: the subject and the criteria, the county trend that
// corrected the prices, a map excerpt with the subject, the radius and the
// comparables numbered as in the table, and the table by distance.

#include "market/comparables.hpp"
#include "reports/analysis_pdf.hpp"
#include "reports/pdf_flow.hpp"

#include <string>

namespace meridora::reports {

// The map excerpt on its own, `width` × `height` points with the top-left
// corner at (x, y): north up, the radius circle around the subject, the
// comparables as dots numbered 1, 2, … in their order, a scale bar.
void draw_comparables_map(cairo_t* cr, pdf::Typesetter& ts, const pdf::Face& face,
                          const market::ComparablesResult& result, double x, double y, double width, double height);

std::string comparables_pdf_bytes(const market::ComparablesResult& result, const AnalysisPdfContext& context);
void write_comparables_pdf(const std::string& output_path, const market::ComparablesResult& result,
                           const AnalysisPdfContext& context);

}  // namespace meridora::reports
