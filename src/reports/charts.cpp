/*
 * Lays out a monthly bar chart and a ring chart from plain numbers and issues them as calls on a
 * Canvas, so the same geometry serves any implementation. Both charts begin with start_chart,
 * which clears, fixes the drawing size and writes the title, and both stop at a notice when there
 * is nothing to plot. The bar chart takes its scale from nice_axis and places everything by equal
 * month slots. Later calls paint over earlier ones, so the drawing order matters.
 */
#include "reports/charts.hpp"

#include "core/format.hpp"
#include "core/groups.hpp"
#include "reports/palette.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace meridora::reports {

namespace {

constexpr const char* NO_CHART_DATA = "Brak danych do wykresu";

// The least size a chart is laid out for: smaller canvases show its left part.
constexpr int BAR_MIN_W = 240, BAR_MIN_H = 160;
constexpr double BAR_LEFT = 72, BAR_RIGHT = 22, BAR_TOP = 56, BAR_BOTTOM = 40;
constexpr double AXIS_STEPS = 4;  // about this many value lines
constexpr double BAR_FILL = 0.68, BAR_MIN_WIDTH = 2, LABEL_MIN_GAP = 18;
constexpr double YEAR_LABEL_W = 36;  // "2024" in the band's bold 10 pt
constexpr const char* GRID_COLOR = "#DEE1ED";
constexpr const char* YEAR_SEPARATOR_COLOR = "#C8CDDC";

constexpr int PIE_MIN_W = 420, PIE_MIN_H = 260;
constexpr const char* PIE_COLORS[] = {style::COLOR_NIEZAB, style::COLOR_ZABUDOWANE, style::COLOR_LOKALOWE,
                                      "#60A5FA", "#F472B6"};

Font font(int size, bool bold = false) {
    return Font{style::UI_FONT_FAMILY, size, bold};
}

// The throw is reached only by a value outside the enumeration, for example one cast from an
// integer.
double plotted(const MonthlyRow& row, ChartValue value) {
    switch (value) {
        case ChartValue::count: return double(row.count);
        case ChartValue::sum_price: return row.sum_price;
    }
    throw std::invalid_argument("Nieznana wartość wykresu: " + std::to_string(static_cast<int>(value)));
}

// "2023-05" -> "05"; a month without a hyphen shows its first four characters.
std::string month_label(const std::string& month) {
    // Only the part between the first two hyphens is kept, so "2023-05-01" gives "05" as well.
    auto first = month.find('-');
    if (first == std::string::npos) return month.substr(0, 4);
    auto second = month.find('-', first + 1);
    return month.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

std::string year_of(const MonthlyRow& row) {
    // The placeholder lets rows without a month form a run of their own in the year band.
    return row.month.empty() ? "----" : row.month.substr(0, 4);
}

// Draws the background and the title; returns the drawing size.
std::pair<double, double> start_chart(Canvas& canvas, int min_w, int min_h, double title_x,
                                      const std::string& title) {
    // Clearing comes before asking for the size, because clear lets pending geometry changes
    // settle and the size could be stale otherwise.
    canvas.clear();
    auto [cw, ch] = canvas.size();
    double W = std::max(cw, min_w), H = std::max(ch, min_h);
    canvas.rectangle(0, 0, W, H, style::SURFACE, "");
    canvas.text(title_x, 18, title, Anchor::w, font(11, true), style::TEXT);
    return {W, H};
}

}  // namespace

std::string one_decimal(double value) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
    std::string out(buf, res.ptr);
    // A small negative such as -0.04 rounds to "-0.0"; the sign is dropped.
    return out == "-0.0" ? "0.0" : out;
}

std::string format_rounded_int(double value) {
    return format_int(static_cast<std::int64_t>(std::nearbyint(value)));
}

// Splits a quarter of the largest value into a power of ten and a factor, then rounds the factor
// up to 1, 2, 5 or 10. For 130 the raw step is 32.5, the factor 3.25, the step 50 and the top 150.
AxisScale nice_axis(double largest, bool whole) {
    // Written as a negation so that NaN is caught along with zero and negatives; the axis then
    // runs from 0 to 1.
    if (!(largest > 0) || !std::isfinite(largest)) largest = 1;
    const double raw = largest / AXIS_STEPS;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / magnitude;
    double step = (f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10) * magnitude;
    // A largest count of 1 would give a step of 0.5; it is raised to 1 so that labels stay whole.
    if (whole) step = std::max(1.0, step);
    // The largest value reaches the top line, or stays under it by less than a step.
    double top = std::ceil(largest / step - 1e-9) * step;
    // The top is never below one step, so callers may divide by it and get at least one value
    // line.
    return {step, std::max(top, step)};
}

std::string short_amount(double v) {
    struct Unit {
        double size;
        const char* suffix;
    };
    // Units go from largest to smallest and the first that fits wins. 1 500 000 becomes 15 tenths
    // of a million, giving "1,5 mln"; 12 000 becomes 120 tenths, and the zero decimal is dropped.
    for (Unit u : {Unit{1e9, " mld"}, Unit{1e6, " mln"}, Unit{1e3, " tys."}}) {
        if (std::fabs(v) < u.size) continue;
        const auto tenths = static_cast<std::int64_t>(std::llround(v / u.size * 10));
        std::string text = format_int(tenths / 10);
        // The integer part already carries the sign, so the decimal digit is taken without it.
        if (tenths % 10) text += "," + std::to_string(std::llabs(tenths % 10));
        return text + u.suffix;
    }
    return format_int(std::llround(v));
}

void draw_bar_chart(Canvas& canvas, const std::vector<MonthlyRow>& rows, ChartValue value,
                    const std::string& title, const std::string& color,
                    const ValueFormatter& value_formatter) {
    auto [W, H] = start_chart(canvas, BAR_MIN_W, BAR_MIN_H, BAR_LEFT, title);
    if (rows.empty()) {
        canvas.text(W / 2, H / 2, NO_CHART_DATA, Anchor::center, font(10), style::TEXT_2);
        return;
    }

    std::vector<double> values;
    values.reserve(rows.size());
    for (const auto& r : rows)
        values.push_back(plotted(r, value));
    // Counts and amounts in złoty alike step in whole numbers.
    const AxisScale axis = nice_axis(*std::max_element(values.begin(), values.end()), true);

    const double L = BAR_LEFT, R = W - BAR_RIGHT, T = BAR_TOP, B = H - BAR_BOTTOM;
    const double h = B - T, w = R - L;
    // Clamping keeps bars inside the plot; a negative value sits on the base line.
    auto y_of = [&](double v) { return B - std::clamp(v / axis.top, 0.0, 1.0) * h; };

    // Rounded because the quotient of two doubles may fall just short of the whole number it
    // stands for.
    const int lines = int(std::lround(axis.top / axis.step));
    for (int i = 0; i <= lines; ++i) {
        double y = B - (double(i) / lines) * h;
        canvas.line(L, y, R, y, i == 0 ? style::BORDER : GRID_COLOR, 1);
        if (i > 0) canvas.text(L - 7, y, value_formatter(axis.step * i), Anchor::e, font(8, true), style::TEXT);
    }
    canvas.line(L, T - 4, L, B, style::BORDER, 1);

    // Every month keeps an equal slot of the width, so the latest months always
    // stay in view; when bars would be thinner than a line, a line is drawn.
    const std::size_t n = rows.size();
    const double s = w / double(n);
    // At the least width the plot is 146 pixels wide: 49 months give bars of about 2.03 pixels,
    // while 50 give 1.99 and switch to the line.
    const double b = BAR_FILL * s;
    auto x_of = [&](std::size_t j) { return L + s * double(j) + s / 2; };
    if (b >= BAR_MIN_WIDTH) {
        for (std::size_t j = 0; j < n; ++j) {
            double top = std::min(y_of(values[j]), B - 1);  // a month of nothing still shows a pixel
            canvas.rectangle(x_of(j) - b / 2, top, x_of(j) + b / 2, B, color, "");
        }
    } else {
        for (std::size_t j = 1; j < n; ++j)
            canvas.line(x_of(j - 1), y_of(values[j - 1]), x_of(j), y_of(values[j]), color, 2);
    }
    // Month labels counted back from the latest, which is always labelled.
    const std::size_t k = std::max<std::size_t>(1, std::size_t(std::ceil(LABEL_MIN_GAP / std::max(s, 1e-9))));
    for (std::size_t j = 0; j < n; ++j)
        if ((n - 1 - j) % k == 0)
            canvas.text(x_of(j), B + 8, month_label(rows[j].month), Anchor::n, font(8, true), style::TEXT);

    // Year band: one centred year over each run of months of that year, the
    // latest first; a year with no room beside its later neighbour is left out.
    double free_right = W;
    // Walks backwards over runs: l is one past the last row of the run and f its first row. Rows
    // must be in month order, or a year would split into several runs.
    std::size_t l = n;
    while (l > 0) {
        const std::string year = year_of(rows[l - 1]);
        std::size_t f = l - 1;
        while (f > 0 && year_of(rows[f - 1]) == year)
            --f;
        double x1 = L + s * double(f), x2 = L + s * double(l);
        double centre = (x1 + x2) / 2;
        if (centre + YEAR_LABEL_W / 2 <= free_right) {
            canvas.text(centre, T - 12, year, Anchor::s, font(10, true), style::TEXT);
            // A year centred at 300 takes 282 to 318 and leaves 278 as the limit, so the next one
            // to the left must be centred at 260 or less.
            free_right = centre - YEAR_LABEL_W / 2 - 4;
        }
        // The separator is drawn even when the year's label was left out; the first run needs
        // none, as the axis is already there.
        if (f > 0) canvas.line(x1, T, x1, B, YEAR_SEPARATOR_COLOR, 1, {2, 3});
        l = f;
    }
}

void draw_pie_chart(Canvas& canvas, const std::vector<PieSegment>& segments, const std::string& title,
                    const ValueFormatter& value_formatter) {
    auto [W, H] = start_chart(canvas, PIE_MIN_W, PIE_MIN_H, 20, title);
    double t = 0;
    for (const auto& seg : segments)
        t += std::max(seg.value, 0.0);
    // Negative values count as nothing, so a total of zero covers them too and the shares below
    // never divide by zero.
    if (segments.empty() || !(t > 0)) {
        canvas.text(W / 2, H / 2, NO_CHART_DATA, Anchor::center, font(10), style::TEXT_3);
        return;
    }

    // The ring takes at most 38% of the width, leaving room for the legend, and at most the height
    // less 56: 38 above it and 18 below.
    const double d = std::min(0.38 * W, H - 56);
    const double cx = 26 + d / 2, cy = 38 + d / 2;
    // Slices and legend both pick colours by index through this, so they match; the sixth segment
    // starts again with the first colour.
    auto colour = [](std::size_t i) { return PIE_COLORS[i % std::size(PIE_COLORS)]; };

    double start = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        // Values 3 and 1 give slices of 270 and 90 degrees, the second starting where the first
        // ended.
        double extent = 360.0 * std::max(segments[i].value, 0.0) / t;
        // A share of nothing gets no slice (a zero-wide slice would still draw its edges).
        if (extent > 0)
            canvas.arc(cx - d / 2, cy - d / 2, cx + d / 2, cy + d / 2, start, extent, colour(i), "#FFFFFF",
                       2);
        start += extent;
    }
    // The hole is a disc in the background colour laid over the slices, so it must come after
    // them. Its radius of 0.34 d against 0.5 d leaves a ring 0.16 d thick.
    const double hole = 0.34 * d;
    canvas.oval(cx - hole, cy - hole, cx + hole, cy + hole, style::SURFACE, style::SURFACE);

    const double x0 = cx + d / 2 + 28;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        double y = 46 + 52 * double(i);
        canvas.rectangle(x0, y + 4, x0 + 14, y + 18, colour(i), colour(i));
        canvas.text(x0 + 22, y + 2, segments[i].label, Anchor::nw, font(11, true), style::TEXT);
        double share = std::max(segments[i].value, 0.0) / t * 100;
        // The formatter gets the value as given while the share is clamped, so a negative value
        // shows itself next to 0.0%.
        canvas.text(x0 + 22, y + 22, value_formatter(segments[i].value) + "  ·  " + one_decimal(share) + "%",
                    Anchor::nw, font(9, true), style::TEXT_2);
    }
}

GroupColors group_colors(std::string_view group_key) {
    using namespace style;
    // An unknown key skips the switch and falls through to the neutral colours.
    if (auto group = group_from_key(group_key)) switch (*group) {
            case Group::niezabudowane:
                return {COLOR_NIEZAB, ACCENT_GREEN_50, ACCENT_GREEN_BORDER, ACCENT_GREEN_TEXT, ACCENT_GREEN};
            case Group::zabudowane_bez_lokali:
                return {COLOR_ZABUDOWANE, ACCENT_AMBER_50, ACCENT_AMBER_BORDER, ACCENT_AMBER_TEXT, ACCENT_AMBER};
            case Group::lokalowe:
                return {COLOR_LOKALOWE, ACCENT_VIOLET_50, ACCENT_VIOLET_BORDER, ACCENT_VIOLET_TEXT, ACCENT_VIOLET};
        }
    return neutral_colors();
}

GroupColors neutral_colors() {
    using namespace style;
    return {PRIMARY, SURFACE_2, BORDER, TEXT, TEXT_2};
}

}  // namespace meridora::reports
