#pragma once
// The market analysis charts, drawn on any Canvas (the window's, the PDF's):
// unit prices over time with the trend line, the median and quartile band per
// period, and a histogram of unit prices. Each fills the canvas it is given.

#include "market/analysis.hpp"
#include "reports/canvas.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace meridora::reports {

// At most this many dots in the scatter: points closer than a dot merge, and
// beyond that an even sample is drawn, so a city's set stays a light drawing.
inline constexpr std::size_t SCATTER_POINT_BUDGET = 3000;

void draw_unit_price_scatter(Canvas& canvas, const market::AnalysisResult& result,
                             const std::string& font_family);

// Where the scatter put its points: the plot area, the days at its left and
// right edges and the unit prices at its bottom and top. The window finds the
// transaction under the pointer with it.
struct ScatterLayout {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::int64_t first_day = 0, last_day = 1;
    double lo = 0, hi = 1;
    double x(std::int64_t day) const;
    double y(double unit_price) const;
};

// The scatter as above with the valuation date marked by a dashed upright
// line (the window's chart and the PDF report's).
ScatterLayout draw_unit_price_scatter_marked(Canvas& canvas, const market::AnalysisResult& result,
                                             const std::string& font_family);
void draw_period_quartiles(Canvas& canvas, const market::AnalysisResult& result,
                           const std::string& font_family);
// The window's variant: where a period's box would be narrower than
// THIN_SLOT pixels, the quartiles become one band and the medians a line.
inline constexpr double THIN_SLOT = 5;
void draw_period_quartiles_fitted(Canvas& canvas, const market::AnalysisResult& result,
                                  const std::string& font_family);
void draw_unit_price_histogram(Canvas& canvas, const market::AnalysisResult& result,
                               const std::string& font_family);

}  // namespace meridora::reports
