#pragma once
// The two charts of the statistics: a monthly bar chart with a year band and a
// ring chart with a legend. Both redraw the whole canvas on every call and keep
// no state; numbers become text only through the caller's formatter.

#include "core/stats.hpp"
#include "reports/canvas.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace meridora::reports {

using ValueFormatter = std::function<std::string(double)>;

struct PieSegment {
    std::string label;
    double value = 0.0;
};

// The value lines of an axis from 0: a step of 1, 2 or 5 times a power of ten
// (whole numbers for counts), about four of them, and the top line at or just
// above the largest value.
struct AxisScale {
    double step = 1;
    double top = 1;
};
AxisScale nice_axis(double largest, bool whole);

// A short amount for an axis next to a narrow margin: "750", "12 tys.", "1,5 mln".
std::string short_amount(double value);

// Fills the canvas with one equal slot per month, so the latest month is always
// in view; bars thinner than two pixels give way to a line.
// Which figure of a monthly row a bar chart plots.
enum class ChartValue { count, sum_price };

// Plots `value` of each monthly row.
void draw_bar_chart(Canvas& canvas, const std::vector<MonthlyRow>& rows, ChartValue value,
                    const std::string& title, const std::string& color,
                    const ValueFormatter& value_formatter);

void draw_pie_chart(Canvas& canvas, const std::vector<PieSegment>& segments, const std::string& title,
                    const ValueFormatter& value_formatter);

// The nearest whole number (halves to the even neighbour) with grouped thousands:
// the axis labels of the statistics charts.
std::string format_rounded_int(double value);

// A number with one decimal and a decimal point ("45.3"), whatever the locale.
std::string one_decimal(double value);

// The colours one transaction group is shown in.
struct GroupColors {
    const char* accent;      // charts
    const char* background;  // cards and tiles
    const char* border;
    const char* value_text;
    const char* label_text;
};

// By group key; unknown keys get the neutral colours of the totals.
GroupColors group_colors(std::string_view group_key);
// The neutral colours of the totals cards and plain tiles.
GroupColors neutral_colors();

}  // namespace meridora::reports
