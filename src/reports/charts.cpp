#include "reports/charts.hpp"

#include "core/format.hpp"
#include "reports/palette.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace meridora::reports {

namespace {

constexpr const char* NO_CHART_DATA = "Brak danych do wykresu";

constexpr int BAR_MIN_W = 720, BAR_MIN_H = 240;
constexpr double BAR_LEFT = 72, BAR_RIGHT = 22, BAR_TOP = 56, BAR_BOTTOM = 40;
constexpr int BAR_STEPS = 4;
constexpr double BAR_FILL = 0.68, BAR_MIN_WIDTH = 3, LABEL_MIN_GAP = 18;
constexpr const char* GRID_COLOR = "#DEE1ED";
constexpr const char* YEAR_SEPARATOR_COLOR = "#C8CDDC";

constexpr int PIE_MIN_W = 420, PIE_MIN_H = 260;
constexpr const char* PIE_COLORS[] = {style::COLOR_NIEZAB, style::COLOR_ZABUDOWANE, style::COLOR_LOKALOWE,
                                      "#60A5FA", "#F472B6"};

Font font(int size, bool bold = false) {
    return Font{style::UI_FONT_FAMILY, size, bold};
}

double plotted(const MonthlyRow& row, ChartValue value) {
    switch (value) {
        case ChartValue::count: return double(row.count);
        case ChartValue::sum_price: return row.sum_price;
    }
    throw std::invalid_argument("Nieznana wartość wykresu: " + std::to_string(static_cast<int>(value)));
}

// "2023-05" -> "05"; a month without a hyphen shows its first four characters.
std::string month_label(const std::string& month) {
    auto first = month.find('-');
    if (first == std::string::npos) return month.substr(0, 4);
    auto second = month.find('-', first + 1);
    return month.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

std::string year_of(const MonthlyRow& row) {
    return row.month.empty() ? "----" : row.month.substr(0, 4);
}

// Draws the background and the title; returns the drawing size.
std::pair<double, double> start_chart(Canvas& canvas, int min_w, int min_h, double title_x,
                                      const std::string& title) {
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
    return out == "-0.0" ? "0.0" : out;
}

std::string format_rounded_int(double value) {
    return format_int(static_cast<std::int64_t>(std::nearbyint(value)));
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
    double m = *std::max_element(values.begin(), values.end());
    if (!(m > 0)) m = 1;

    const double L = BAR_LEFT, R = W - BAR_RIGHT, T = BAR_TOP, B = H - BAR_BOTTOM;
    const double h = B - T, w = R - L;

    for (int i = 0; i <= BAR_STEPS; ++i) {
        double y = B - (double(i) / BAR_STEPS) * h;
        canvas.line(L, y, R, y, i == 0 ? style::BORDER : GRID_COLOR, 1);
        if (i > 0)
            canvas.text(L - 7, y, value_formatter(m * i / BAR_STEPS), Anchor::e, font(8, true), style::TEXT);
    }
    canvas.line(L, T - 4, L, B, style::BORDER, 1);

    const std::size_t n = rows.size();
    const double s = w / double(n);
    const double b = std::max(BAR_MIN_WIDTH, BAR_FILL * s);
    const std::size_t k = std::max<std::size_t>(1, std::size_t(std::ceil(LABEL_MIN_GAP / std::max(s, 1.0))));

    for (std::size_t j = 0; j < n; ++j) {
        double x = L + s * double(j) + s / 2;
        double bar = std::max(1.0, values[j] / m * h);
        canvas.rectangle(x - b / 2, B - bar, x + b / 2, B, color, "");
        if (j % k == 0 || j + 1 == n)
            canvas.text(x, B + 8, month_label(rows[j].month), Anchor::n, font(8, true), style::TEXT);
    }

    // Year band: one centred year over each run of months of that year.
    for (std::size_t f = 0; f < n;) {
        std::string year = year_of(rows[f]);
        std::size_t l = f;
        while (l + 1 < n && year_of(rows[l + 1]) == year)
            ++l;
        double x1 = L + s * double(f), x2 = L + s * double(l + 1);
        canvas.text((x1 + x2) / 2, T - 12, year, Anchor::s, font(10, true), style::TEXT);
        if (f > 0) canvas.line(x1, T, x1, B, YEAR_SEPARATOR_COLOR, 1, {2, 3});
        f = l + 1;
    }
}

void draw_pie_chart(Canvas& canvas, const std::vector<PieSegment>& segments, const std::string& title,
                    const ValueFormatter& value_formatter) {
    auto [W, H] = start_chart(canvas, PIE_MIN_W, PIE_MIN_H, 20, title);
    double t = 0;
    for (const auto& seg : segments)
        t += std::max(seg.value, 0.0);
    if (segments.empty() || !(t > 0)) {
        canvas.text(W / 2, H / 2, NO_CHART_DATA, Anchor::center, font(10), style::TEXT_3);
        return;
    }

    const double d = std::min(0.38 * W, H - 56);
    const double cx = 26 + d / 2, cy = 38 + d / 2;
    auto colour = [](std::size_t i) { return PIE_COLORS[i % std::size(PIE_COLORS)]; };

    double start = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        double extent = 360.0 * std::max(segments[i].value, 0.0) / t;
        // A share of nothing gets no slice (a zero-wide slice would still draw its edges).
        if (extent > 0)
            canvas.arc(cx - d / 2, cy - d / 2, cx + d / 2, cy + d / 2, start, extent, colour(i), "#FFFFFF",
                       2);
        start += extent;
    }
    const double hole = 0.34 * d;
    canvas.oval(cx - hole, cy - hole, cx + hole, cy + hole, style::SURFACE, style::SURFACE);

    const double x0 = cx + d / 2 + 28;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        double y = 46 + 52 * double(i);
        canvas.rectangle(x0, y + 4, x0 + 14, y + 18, colour(i), colour(i));
        canvas.text(x0 + 22, y + 2, segments[i].label, Anchor::nw, font(11, true), style::TEXT);
        double share = std::max(segments[i].value, 0.0) / t * 100;
        canvas.text(x0 + 22, y + 22, value_formatter(segments[i].value) + "  ·  " + one_decimal(share) + "%",
                    Anchor::nw, font(9, true), style::TEXT_2);
    }
}

GroupColors group_colors(std::string_view group_key) {
    using namespace style;
    if (group_key == "niezabudowane")
        return {COLOR_NIEZAB, ACCENT_GREEN_50, ACCENT_GREEN_BORDER, ACCENT_GREEN_TEXT, ACCENT_GREEN};
    if (group_key == "zabudowane_bez_lokali")
        return {COLOR_ZABUDOWANE, ACCENT_AMBER_50, ACCENT_AMBER_BORDER, ACCENT_AMBER_TEXT, ACCENT_AMBER};
    if (group_key == "lokalowe")
        return {COLOR_LOKALOWE, ACCENT_VIOLET_50, ACCENT_VIOLET_BORDER, ACCENT_VIOLET_TEXT, ACCENT_VIOLET};
    return neutral_colors();
}

GroupColors neutral_colors() {
    using namespace style;
    return {PRIMARY, SURFACE_2, BORDER, TEXT, TEXT_2};
}

}  // namespace meridora::reports
