#pragma once
// The market analysis charts, drawn on any Canvas (the window's, the PDF's):
// unit prices over time with the trend line, the median and quartile band per
// period, and a histogram of unit prices. Each fills the canvas it is given.

#include "market/analysis.hpp"
#include "reports/canvas.hpp"

#include <cstddef>
#include <string>

namespace meridora::reports {

// At most this many dots in the scatter: points closer than a dot merge, and
// beyond that an even sample is drawn, so a city's set stays a light drawing.
inline constexpr std::size_t SCATTER_POINT_BUDGET = 3000;

void draw_unit_price_scatter(Canvas& canvas, const market::AnalysisResult& result,
                             const std::string& font_family);
void draw_period_quartiles(Canvas& canvas, const market::AnalysisResult& result,
                           const std::string& font_family);
void draw_unit_price_histogram(Canvas& canvas, const market::AnalysisResult& result,
                               const std::string& font_family);

}  // namespace meridora::reports
