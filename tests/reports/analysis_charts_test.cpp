// The analysis charts on a recording canvas: what they draw where, and that
// a large set stays within the point budget.

#include "reports/analysis_charts.hpp"
#include "reports/cairo_canvas.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace meridora;
using namespace meridora::reports;
using namespace meridora::market;

namespace {

AnalysisResult result_of(std::vector<Candidate> c) {
    AnalysisRequest r;
    r.group = "lokalowe";
    return analyse_candidates(r, std::move(c));
}

std::vector<Candidate> rising(std::size_t n) {
    std::vector<Candidate> c;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t day = *day_number("2021-01-01") + static_cast<std::int64_t>(i % 1400);
        const double price = 8000 + static_cast<double>(i % 1400) * 2 + static_cast<double>(i % 97) * 40;
        c.push_back({"T" + std::to_string(i), date_text(day), true, price * 50, 50, price, "", ""});
    }
    return c;
}

}  // namespace

TEST(AnalysisCharts, ScatterKeepsToThePointBudgetAndDrawsTheTrendInsideThePlot) {
    RecordingCanvas canvas(640, 300);
    AnalysisResult r = result_of(rising(40000));
    draw_unit_price_scatter(canvas, r, "DejaVu Sans");
    const auto dots = canvas.of_kind("oval");
    EXPECT_GT(dots.size(), 500u);
    EXPECT_LE(dots.size(), SCATTER_POINT_BUDGET);
    // The trend is the one red line, rising from left to right within the canvas.
    auto lines = canvas.of_kind("line");
    auto trend = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.fill == "#d64545"; });
    ASSERT_NE(trend, lines.end());
    EXPECT_GT(trend->coords[1], trend->coords[3]);
    for (double v : trend->coords) {
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 640);
    }
    // No label is written twice.
    auto texts = canvas.texts();
    EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()).size(), texts.size());
}

TEST(AnalysisCharts, QuartileBandsAndHistogramFillTheCanvas) {
    RecordingCanvas canvas(500, 260);
    AnalysisResult r = result_of(rising(300));
    draw_period_quartiles(canvas, r, "DejaVu Sans");
    // One band per month; labels thinned but the latest period always named.
    std::size_t bands = 0;
    for (const auto& item : canvas.of_kind("rectangle"))
        bands += item.fill == "#EEF2FF";
    EXPECT_EQ(bands, r.periods.size());
    auto texts = canvas.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), r.periods.back().period), texts.end());
    EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()).size(), texts.size());

    draw_unit_price_histogram(canvas, r, "DejaVu Sans");
    double right = 0;
    std::int64_t bars = 0;
    for (const auto& item : canvas.of_kind("rectangle"))
        if (!item.fill.empty()) {
            right = std::max(right, item.coords[2]);
            ++bars;
        }
    EXPECT_GE(bars, 5);
    EXPECT_GT(right, 500 - 20);  // reaches the right edge of the plot
}

// The window's scatter is the report's plus the valuation date: same items
// when the date is the last sale's, and a later date widens the axis to show its mark.
TEST(AnalysisCharts, MarkedScatterAddsOnlyTheValuationDateAndKeepsItInView) {
    AnalysisResult r = result_of(rising(2000));
    RecordingCanvas report(640, 300), window(640, 300);
    draw_unit_price_scatter(report, r, "DejaVu Sans");
    const ScatterLayout layout = draw_unit_price_scatter_marked(window, r, "DejaVu Sans");
    ASSERT_EQ(window.items.size(), report.items.size() + 2);
    for (std::size_t i = 0; i < report.items.size(); ++i)
        EXPECT_EQ(window.items[i].coords, report.items[i].coords) << i;
    ASSERT_EQ(r.valuation_date.size(), 10u);
    EXPECT_EQ(window.items.back().text, "Data wyceny " + r.valuation_date.substr(8, 2) + "." +
                                            r.valuation_date.substr(5, 2) + "." + r.valuation_date.substr(0, 4));
    const auto& mark = window.items[window.items.size() - 2];
    EXPECT_EQ(mark.kind, "line");
    EXPECT_FALSE(mark.dash.empty());
    EXPECT_DOUBLE_EQ(mark.coords[0], layout.x1);  // the last sale's day is the right edge
    EXPECT_DOUBLE_EQ(layout.x(*day_number(r.transactions.front().date)), layout.x0);

    r.valuation_date = "2026-01-01";
    const ScatterLayout wider = draw_unit_price_scatter_marked(window, r, "DejaVu Sans");
    EXPECT_EQ(wider.last_day, *day_number("2026-01-01"));
    EXPECT_DOUBLE_EQ(window.items[window.items.size() - 2].coords[0], wider.x1);
    EXPECT_LT(wider.x(*day_number(r.transactions.back().date)), wider.x1 - 20);
}

// Too many periods for boxes: one band of quartiles and the medians as a line,
// still reaching the right edge; a wide canvas keeps the boxes.
TEST(AnalysisCharts, ThinPeriodsBecomeABandAndAMedianLine) {
    AnalysisResult r = result_of(rising(1400 * 3));  // 46 months
    ASSERT_GT(r.periods.size(), 40u);
    RecordingCanvas narrow(200, 260), wide(1200, 260);
    draw_period_quartiles_fitted(narrow, r, "DejaVu Sans");
    std::size_t outlined = 0, bands = 0, medians = 0;
    double right = 0;
    for (const auto& item : narrow.of_kind("rectangle")) {
        outlined += item.fill == "#EEF2FF" && !item.outline.empty();
        bands += item.fill == "#EEF2FF" && item.outline.empty();
        if (item.fill == "#EEF2FF") right = std::max(right, item.coords[2]);
    }
    for (const auto& item : narrow.of_kind("line"))
        medians += item.width == 1.5;
    EXPECT_EQ(outlined, 0u);
    EXPECT_EQ(bands, r.periods.size());
    EXPECT_EQ(medians, r.periods.size() - 1);  // segments joining the periods' medians
    EXPECT_NEAR(right, 200 - 14, 0.5);

    draw_period_quartiles_fitted(wide, r, "DejaVu Sans");
    RecordingCanvas report(1200, 260);
    draw_period_quartiles(report, r, "DejaVu Sans");
    ASSERT_EQ(wide.items.size(), report.items.size());
    for (std::size_t i = 0; i < report.items.size(); ++i)
        EXPECT_EQ(wide.items[i].coords, report.items[i].coords) << i;
}

// A dot drawn after a text on the PDF's canvas is a dot alone: the point the
// text leaves behind must not join it with a line.
TEST(CairoCanvas, ADotAfterATextIsNotJoinedToIt) {
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 200, 100);
    cairo_t* cr = cairo_create(img);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    {
        meridora::reports::pdf::Typesetter ts;
        meridora::reports::CairoCanvas canvas(cr, ts, 200, 100);
        canvas.text(10, 10, "40 000", meridora::reports::Anchor::w, {"DejaVu Sans", 8, false}, "#000000");
        canvas.oval(180, 80, 186, 86, "#000000", "#000000", 1);
    }
    cairo_surface_flush(img);
    // Halfway between the text and the dot nothing is drawn.
    for (int y = 20; y < 95; ++y) {
        const auto* px = cairo_image_surface_get_data(img) + y * cairo_image_surface_get_stride(img) + 95 * 4;
        EXPECT_EQ(px[1], 255) << "drawn at (95, " << y << ")";
    }
    cairo_destroy(cr);
    cairo_surface_destroy(img);
}
