/*
 * Draws the analysis charts on whatever Canvas the caller passes, keeping nothing between calls.
 * Each drawing clears the canvas, works out its value range and hands it to frame, which rounds
 * the range outward, draws title and grid, and returns the Frame whose y places everything drawn
 * afterwards. The scatter and the quartile chart each have one worker with a flag, behind two
 * public entry points. The result must hold at least one transaction, in date order with readable
 * dates, and for the quartile chart at least one period.
 */
#include "reports/analysis_charts.hpp"

#include "core/format.hpp"
#include "reports/charts.hpp"
#include "reports/palette.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

namespace meridora::reports {

namespace {

// Margins in canvas units around the plot area: the left one holds the price labels, the top one
// the title, the bottom one the labels under the axis.
constexpr double LEFT = 64, RIGHT = 14, TOP = 26, BOTTOM = 34;

// Canvas y grows downwards, so lo sits at y1 and hi at y0. With y0 = 26, y1 = 226, lo = 0 and hi =
// 100, a value of 25 lands at 226 - 50 = 176. The range must not be empty, because y divides by hi
// - lo; frame sees to that.
struct Frame {
    double x0, y0, x1, y1;  // plot area: left, top, right, bottom
    double lo, hi;          // value range of the y axis
    double y(double v) const { return y1 - (v - lo) / (hi - lo) * (y1 - y0); }
};

// Rounds to a whole number, halves away from zero, so 4999.5 is labelled as 5000.
std::string amount_text(double v) {
    return format_int(static_cast<std::int64_t>(std::llround(v)));
}

// Draws the title, the y grid with its labels and the frame; returns the plot area.
Frame frame(Canvas& c, const std::string& title, double lo, double hi, const std::string& family) {
    auto [w, h] = c.size();
    Frame f{LEFT, TOP, static_cast<double>(w) - RIGHT, static_cast<double>(h) - BOTTOM, lo, hi};
    // A flat range, as when all prices are equal, is opened by 1 each way (5000 becomes 4999 to
    // 5001); otherwise y would divide by zero.
    if (!(f.hi > f.lo)) {
        f.lo -= 1;
        f.hi += 1;
    }
    // The spread, not the whole range from 0, gets the 1–2–5 lines; whole steps never repeat a label.
    const double step = nice_axis(f.hi - f.lo, true).step;
    // Both ends move outward to multiples of the step, so the data stays inside: with a step of
    // 500, 4230 to 6810 becomes 4000 to 7000. Callers must go on with the returned lo and hi, not
    // the ones they passed.
    f.lo = std::floor(f.lo / step) * step;
    f.hi = std::ceil(f.hi / step) * step;
    const Font font{family, 7, false};
    c.text(static_cast<double>(w) / 2, 4, title, Anchor::n, Font{family, 9, true}, style::TEXT);
    // The half step of slack keeps the top grid line even if repeated addition ends slightly above
    // hi.
    for (double v = f.lo; v <= f.hi + step / 2; v += step) {
        c.line(f.x0, f.y(v), f.x1, f.y(v), style::BORDER, 0.5);
        c.text(f.x0 - 4, f.y(v), amount_text(v), Anchor::e, font, style::TEXT_3);
    }
    // Drawn after the grid, so the stronger border covers the ends of the grid lines.
    c.rectangle(f.x0, f.y0, f.x1, f.y1, "", style::BORDER_STRONG, 0.75);
    return f;
}

}  // namespace

// Needs last_day above first_day; draw_scatter guarantees it by making the axis at least one day
// long. With x0 = 64, x1 = 464 and days 100 to 200, day 150 lies at 264.
double ScatterLayout::x(std::int64_t day) const {
    return x0 + static_cast<double>(day - first_day) / static_cast<double>(last_day - first_day) * (x1 - x0);
}

// Must stay the same mapping as Frame::y, or a caller would look for dots at heights where they
// were not drawn.
double ScatterLayout::y(double v) const {
    return y1 - (v - lo) / (hi - lo) * (y1 - y0);
}

namespace {

ScatterLayout draw_scatter(Canvas& c, const market::AnalysisResult& r, const std::string& family,
                           bool mark_valuation_date) {
    c.clear();
    double lo = r.unit_price.min, hi = r.unit_price.max;
    Frame f = frame(c, "Ceny jednostkowe w czasie [zł/m²] i trend", lo, hi, family);
    // The axis ends come from the first and last transaction, which is why the list has to be in
    // date order. When every sale falls on one day, first + 1 keeps the x mapping from dividing by
    // zero.
    const std::int64_t first = *market::day_number(r.transactions.front().date);
    std::int64_t last = std::max(first + 1, *market::day_number(r.transactions.back().date));
    // An unreadable valuation date becomes the day before the first sale, so it fails the test
    // below and gets no mark, just like a date that really precedes the sales.
    const std::int64_t valuation_day = market::day_number(r.valuation_date).value_or(first - 1);
    const bool marked = mark_valuation_date && valuation_day >= first;
    // A valuation date after the last sale widens the axis, so its mark stays on the chart.
    if (marked && valuation_day > last) last = valuation_day;
    // Takes fractional days, unlike ScatterLayout::x, because the pieces of the trend curve end
    // between whole days.
    auto x = [&](double day) {
        return f.x0 + (day - static_cast<double>(first)) / static_cast<double>(last - first) * (f.x1 - f.x0);
    };

    // Dates on the x axis, a 1–2–5 number of days apart: every label differs.
    const Font font{family, 7, false};
    const double step = nice_axis(static_cast<double>(last - first), true).step;
    for (double d = static_cast<double>(first); d <= static_cast<double>(last) + 0.5; d += step)
        c.text(x(d), f.y1 + 4, shown_date(market::date_text(static_cast<std::int64_t>(d))), Anchor::n, font,
               style::TEXT_3);

    // One dot per 2-point cell, then an even sample down to the budget.
    // A city's few hundred thousand points fill a bitmap of the cells, not a tree of them.
    const long grid_w = std::lround(f.x1 / 2) + 2, grid_h = std::lround(f.y1 / 2) + 2;
    // Two extra cells each way keep dots on the right and bottom edges inside: f.x1 = 500 gives
    // 252 columns, and a dot at the edge falls in column 250.
    std::vector<bool> taken(static_cast<std::size_t>(std::max(0L, grid_w * grid_h)), false);
    // Cells beyond the grid cannot index the bitmap, so their duplicates are caught in this set.
    std::set<std::pair<long, long>> cells_outside;
    std::vector<std::pair<double, double>> dots;
    for (const auto& t : r.transactions) {
        const double px = x(static_cast<double>(*market::day_number(t.date))), py = f.y(t.unit_price);
        const long cx = std::lround(px / 2), cy = std::lround(py / 2);
        bool fresh = false;
        if (cx >= 0 && cy >= 0 && cx < grid_w && cy < grid_h) {
            // For vector<bool> this auto is a proxy to the stored bit, not a copy. Setting it to
            // true therefore marks the cell in taken; with a plain bool every later dot of the
            // cell would count as fresh.
            auto cell = taken[static_cast<std::size_t>(cy * grid_w + cx)];
            fresh = !cell;
            cell = true;
        } else {
            fresh = cells_outside.insert({cx, cy}).second;
        }
        if (fresh) dots.emplace_back(px, py);
    }
    // The stride may be fractional: 7500 dots give 2.5, so dots 0, 2, 5, 7 and so on are drawn,
    // 3000 in all. A whole stride would miss the budget in one direction or the other.
    const double stride =
        dots.size() > SCATTER_POINT_BUDGET ? static_cast<double>(dots.size()) / SCATTER_POINT_BUDGET : 1;
    for (double i = 0; i < static_cast<double>(dots.size()); i += stride) {
        const auto& [px, py] = dots[static_cast<std::size_t>(i)];
        c.oval(px - 1.6, py - 1.6, px + 1.6, py + 1.6, style::PRIMARY, "", 0);
    }
    if (r.trend) {
        // The fitted curve of a relative change, in short straight pieces; dashed
        // where the trend is not significant.
        constexpr int PIECES = 32;
        const std::vector<int> dash = r.trend->significant ? std::vector<int>{} : std::vector<int>{6, 4};
        // The axis is fitted to the sale prices, not to the trend, so the curve is held at the
        // plot's edge where it would leave it.
        auto y_at = [&](double day) { return f.y(std::clamp(r.trend->price_at(day), f.lo, f.hi)); };
        const double span = static_cast<double>(last - first);
        // Each piece starts exactly where the previous one ended. The span runs to the end of the
        // axis, so the curve also covers the part added for a late valuation date.
        for (int i = 0; i < PIECES; ++i) {
            const double d0 = static_cast<double>(first) + span * i / PIECES,
                         d1 = static_cast<double>(first) + span * (i + 1) / PIECES;
            c.line(x(d0), y_at(d0), x(d1), y_at(d1), "#d64545", 1.5, dash);
        }
        if (!r.trend->significant)
            c.text(f.x0 + 6, f.y0 + 6, market::TREND_NOT_SIGNIFICANT_TEXT, Anchor::nw, font, "#d64545");
    } else {
        c.text((f.x0 + f.x1) / 2, f.y0 + 6, "Brak trendu (mniej niż 3 transakcje albo jedna data)", Anchor::n,
               font, style::TEXT_3);
    }
    if (marked) {
        // The label ends to the left of the line, which keeps it inside the plot when the
        // valuation date is the right edge.
        const double vx = x(static_cast<double>(valuation_day));
        c.line(vx, f.y0, vx, f.y1, style::TEXT_2, 1, {4, 3});
        c.text(vx - 3, f.y0 + 3, "Data wyceny " + shown_date(r.valuation_date), Anchor::ne, font, style::TEXT_2);
    }
    // Carries the rounded price limits and the widened last day, so the layout agrees with what
    // was drawn.
    return ScatterLayout{f.x0, f.y0, f.x1, f.y1, first, last, f.lo, f.hi};
}

}  // namespace

void draw_unit_price_scatter(Canvas& c, const market::AnalysisResult& r, const std::string& family) {
    draw_scatter(c, r, family, false);
}

ScatterLayout draw_unit_price_scatter_marked(Canvas& c, const market::AnalysisResult& r,
                                             const std::string& family) {
    return draw_scatter(c, r, family, true);
}

namespace {

void draw_quartiles(Canvas& c, const market::AnalysisResult& r, const std::string& family, bool thin_as_band) {
    c.clear();
    // The limits start swapped, lo at the highest price and hi at the lowest, so that the periods'
    // quartiles pull them apart. The axis then fits the boxes and not the extreme prices.
    double lo = r.unit_price.max, hi = r.unit_price.min;
    for (const auto& p : r.periods) {
        lo = std::min(lo, p.figures.q1);
        hi = std::max(hi, p.figures.q3);
    }
    Frame f = frame(c, "Mediana i kwartyle ceny jednostkowej w okresach [zł/m²]", lo, hi, family);
    const std::size_t n = r.periods.size();
    // A plot 500 wide with 20 periods has slots of 25, and 55 / 25 rounded up labels every third
    // period.
    const double slot = (f.x1 - f.x0) / static_cast<double>(n);
    // Labels thinned so that they never overlap: about 55 points each.
    const std::size_t every = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(55 / slot)));
    const Font font{family, 7, false};
    // Boxes narrower than a few pixels read as noise: the quartiles become one band and the medians a line.
    const bool band = thin_as_band && slot < THIN_SLOT;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& p = r.periods[i];
        // A box takes 70% of its slot and is at least 2 units wide, so it stays visible among many
        // periods.
        const double cx = f.x0 + slot * (static_cast<double>(i) + 0.5), half = std::max(1.0, slot * 0.35);
        if (band) {
            // Full-slot rectangles without an outline touch their neighbours and so form one band.
            c.rectangle(cx - slot / 2, f.y(p.figures.q3), cx + slot / 2, f.y(p.figures.q1), style::PRIMARY_50, "", 0);
            // The line ends at this slot's centre, where the next rectangle does not reach, so
            // later bands leave it uncovered. The first period has no earlier median to join.
            if (i > 0) {
                const double px = cx - slot;
                c.line(px, f.y(r.periods[i - 1].figures.median), cx, f.y(p.figures.median), style::PRIMARY, 1.5);
            }
        } else {
            c.rectangle(cx - half, f.y(p.figures.q3), cx + half, f.y(p.figures.q1), style::PRIMARY_50,
                        style::PRIMARY, 0.5);
            c.line(cx - half, f.y(p.figures.median), cx + half, f.y(p.figures.median), style::PRIMARY, 1.5);
        }
        // Counts back from the end so that the newest period keeps its label: 20 periods with
        // every = 3 label indexes 19, 16, down to 1.
        if ((n - 1 - i) % every == 0) c.text(cx, f.y1 + 4, p.period, Anchor::n, font, style::TEXT_3);
    }
}

}  // namespace

void draw_period_quartiles(Canvas& c, const market::AnalysisResult& r, const std::string& family) {
    draw_quartiles(c, r, family, false);
}

void draw_period_quartiles_fitted(Canvas& c, const market::AnalysisResult& r, const std::string& family) {
    draw_quartiles(c, r, family, true);
}

void draw_unit_price_histogram(Canvas& c, const market::AnalysisResult& r, const std::string& family) {
    c.clear();
    const std::size_t n = r.transactions.size();
    // The bin count grows with the logarithm of the set: 1000 transactions give 10 + 1 = 11 bins.
    // An empty set has no usable logarithm, hence the need for one transaction.
    const std::size_t bins = std::clamp<std::size_t>(
        static_cast<std::size_t>(std::ceil(std::log2(static_cast<double>(n)))) + 1, 1, 30);
    const double lo = r.unit_price.min, hi = r.unit_price.max;
    // With all prices equal a width of 1 avoids dividing by zero, and everything is counted in bin
    // 0.
    const double width = hi > lo ? (hi - lo) / static_cast<double>(bins) : 1;
    std::vector<std::int64_t> counts(bins, 0);
    // The highest price computes to one past the last bin and is moved back into it. From 1000 to
    // 2100 in 11 bins of 100, 1250 goes to bin 2 and 2100 from 11 to 10.
    for (const auto& t : r.transactions)
        ++counts[std::min(bins - 1, static_cast<std::size_t>((t.unit_price - lo) / width))];
    const std::int64_t top = *std::max_element(counts.begin(), counts.end());
    Frame f = frame(c, "Rozkład cen jednostkowych (liczba transakcji)", 0, static_cast<double>(top), family);
    const double slot = (f.x1 - f.x0) / static_cast<double>(bins);
    for (std::size_t i = 0; i < bins; ++i)
        if (counts[i] > 0)
            c.rectangle(f.x0 + slot * static_cast<double>(i) + 0.5, f.y(static_cast<double>(counts[i])),
                        f.x0 + slot * static_cast<double>(i + 1) - 0.5, f.y(0), style::PRIMARY_SOFT, "", 0);
    // Price labels at the edges and the middle of the range.
    const Font font{family, 7, false};
    c.text(f.x0, f.y1 + 4, amount_text(lo) + " zł/m²", Anchor::nw, font, style::TEXT_3);
    // With a single price the other two labels would only repeat the first.
    if (hi > lo) {
        c.text((f.x0 + f.x1) / 2, f.y1 + 4, amount_text((lo + hi) / 2), Anchor::n, font, style::TEXT_3);
        c.text(f.x1, f.y1 + 4, amount_text(hi) + " zł/m²", Anchor::ne, font, style::TEXT_3);
    }
}

}  // namespace meridora::reports
