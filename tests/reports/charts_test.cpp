// The bar and ring charts drawn on a recording canvas: every coordinate, colour,
// font and text that a reader of the chart sees.

#include "reports/charts.hpp"
#include "reports/palette.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace meridora::reports {
namespace {

using Item = RecordingCanvas::Item;

// Builds n consecutive rows that share one count and one price. The first argument must be
// "YYYY-MM", since year and month are cut out by position. From "2022-11", four rows run 2022-11,
// 2022-12, 2023-01, 2023-02.
std::vector<MonthlyRow> months(const std::string& first, int n, std::int64_t count = 1, double price = 100) {
    int year = std::stoi(first.substr(0, 4)), month = std::stoi(first.substr(5, 2));
    std::vector<MonthlyRow> rows;
    for (int i = 0; i < n; ++i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d-%02d", year, month);
        rows.push_back({buf, count, price});
        // The step to the next month comes after the row is stored, so December is still written
        // before the year turns.
        if (++month > 12) {
            month = 1;
            ++year;
        }
    }
    return rows;
}

// The cast cuts off the fraction, so this formatter suits only whole values, such as the counts
// and whole axis steps used here.
std::string plain(double v) {
    return std::to_string(static_cast<long long>(v));
}

// Texts anchored at their top centre below the bars: the month labels.
std::vector<Item> month_labels(const RecordingCanvas& c) {
    std::vector<Item> out;
    // Drawing order is kept, so back() is the label of the latest month.
    for (const auto& t : c.of_kind("text"))
        if (t.anchor == Anchor::n) out.push_back(t);
    return out;
}

// The anchor tells the kinds of text apart: in bar charts e marks the scale labels and s the
// years, in ring charts nw marks the legend texts.
std::vector<Item> with_anchor(const RecordingCanvas& c, Anchor a) {
    std::vector<Item> out;
    for (const auto& t : c.of_kind("text"))
        if (t.anchor == a) out.push_back(t);
    return out;
}

// A slot is 626 / 60 = 10.43 px wide, too narrow for a label under every bar. Every second slot
// gives 20.87 px. Counting starts at the last row, so the rows without a label fall at the old
// end.
TEST(BarChart, SixtyMonthsLabelEverySecondMonthCountedBackFromTheLatest) {
    RecordingCanvas c(720, 240);
    auto rows = months("2020-01", 60);
    draw_bar_chart(c, rows, ChartValue::count, "Transakcje rocznie/miesięcznie", style::COLOR_NIEZAB, plain);

    // The plot lies between margins of 72 px on the left and 22 px on the right; its base is 40 px
    // above the bottom edge, here 240 - 40 = 200.
    const double L = 72, B = 200, s = (720.0 - 22 - 72) / 60;
    auto labels = month_labels(c);
    ASSERT_EQ(labels.size(), 30u);  // rows 1, 3, …, 59: the last is always labelled
    for (std::size_t i = 0; i < 30; ++i) {
        // Label i belongs to row 2i + 1 and sits in the middle of that slot. For i = 0 this is row
        // 1, "02", at 72 + 10.43 * 1.5 = 87.65.
        EXPECT_NEAR(labels[i].coords[0], L + s * double(2 * i + 1) + s / 2, 1e-9);
        EXPECT_EQ(labels[i].text, rows[2 * i + 1].month.substr(5, 2));
    }
    EXPECT_EQ(labels.back().text, "12");
    EXPECT_DOUBLE_EQ(labels.back().coords[1], B + 8);
    EXPECT_EQ(labels.back().font, (Font{style::UI_FONT_FAMILY, 8, true}));

    // 60 bars of 0.68 of a slot, all full height (every value is the maximum).
    auto rects = c.of_kind("rectangle");
    ASSERT_EQ(rects.size(), 61u);  // background + bars
    // Index 0 is the background, so the bar of row r is rects[r + 1].
    const Item& bar = rects[1];
    EXPECT_NEAR(bar.coords[2] - bar.coords[0], 0.68 * s, 1e-9);
    EXPECT_DOUBLE_EQ(bar.coords[1], 56);
    EXPECT_DOUBLE_EQ(bar.coords[3], B);
    EXPECT_EQ(bar.fill, style::COLOR_NIEZAB);
    EXPECT_EQ(bar.outline, "");

    // Five years, the latest first, and four dashed separators.
    auto years = with_anchor(c, Anchor::s);
    ASSERT_EQ(years.size(), 5u);
    EXPECT_EQ(years[0].text, "2024");
    EXPECT_EQ(years[4].text, "2020");
    // Grid lines and the axis have an empty dash pattern, which leaves only the lines between
    // neighbouring years to count.
    int dashed = 0;
    for (const auto& l : c.of_kind("line"))
        if (!l.dash.empty()) ++dashed;
    EXPECT_EQ(dashed, 4);
}

// The window's chart canvases are about 585 px wide at the default size: ten
// years of months must still end inside the canvas, latest month and year shown.
TEST(BarChart, TenYearsOfMonthsFitAnarrowCanvasUpToTheLatestMonth) {
    // At 585 px a slot is 491 / 120 = 4.09 px and a bar 2.78 px. At 470 px they shrink to 3.13 px
    // and 2.13 px, just above the 2 px that a bar must keep.
    for (int width : {585, 470}) {
        SCOPED_TRACE(width);
        RecordingCanvas c(width, 230);
        auto rows = months("2015-01", 120);
        draw_bar_chart(c, rows, ChartValue::count, "T", style::PRIMARY, plain);
        auto rects = c.of_kind("rectangle");
        ASSERT_EQ(rects.size(), 121u);
        EXPECT_EQ(rects[0].coords, (std::vector<double>{0, 0, double(width), 230}));
        for (std::size_t i = 1; i < rects.size(); ++i) {
            EXPECT_GE(rects[i].coords[2] - rects[i].coords[0], 2.0);
            EXPECT_LE(rects[i].coords[2], width - 22);
        }
        auto labels = month_labels(c);
        ASSERT_FALSE(labels.empty());
        EXPECT_EQ(labels.back().text, "12");
        // The label is centred on its bar as well as on its slot, so the two midpoints must agree.
        EXPECT_NEAR(labels.back().coords[0], (rects.back().coords[0] + rects.back().coords[2]) / 2, 1e-9);
        // Labels need 18 px from centre to centre; the small tolerance only absorbs rounding in
        // the sums.
        for (std::size_t i = 1; i < labels.size(); ++i)
            EXPECT_GE(labels[i].coords[0] - labels[i - 1].coords[0], 18 - 1e-9);
        auto years = with_anchor(c, Anchor::s);
        ASSERT_FALSE(years.empty());
        EXPECT_EQ(years[0].text, "2024");
        // A year label is taken as 36 px wide and centred, so 18 px of it lie right of its x and
        // must still fit.
        EXPECT_LE(years[0].coords[0] + 18, width);
        // The years come latest first, so x falls with the index and the earlier item is the one
        // to subtract from. At 470 px a year spans 37.6 px, barely more than a label.
        for (std::size_t i = 1; i < years.size(); ++i)  // no two year labels overlap
            EXPECT_GE(years[i - 1].coords[0] - years[i].coords[0], 36);
    }
}

// With 300 months a slot is 491 / 300 = 1.64 px and a bar would be 1.11 px, under the 2 px
// minimum, so the values are joined by a line instead.
TEST(BarChart, MonthsTooManyForBarsBecomeALine) {
    RecordingCanvas c(585, 230);
    auto rows = months("2001-01", 300);
    rows.back().count = 4;
    draw_bar_chart(c, rows, ChartValue::count, "T", style::PRIMARY, plain);
    EXPECT_EQ(c.of_kind("rectangle").size(), 1u);  // the background only
    std::vector<Item> segments;
    // Grid, axis and year separators are lines too; the colour passed to the call singles out the
    // data. 300 points give 299 segments.
    for (const auto& l : c.of_kind("line"))
        if (l.fill == style::PRIMARY) segments.push_back(l);
    ASSERT_EQ(segments.size(), 299u);
    EXPECT_LE(segments.back().coords[2], 585 - 22);
    // Each segment holds x and y of its start, then of its end, so coords[3] is the height of the
    // last point. The value 4 is the top of the scale, at y = 56.
    EXPECT_DOUBLE_EQ(segments.back().coords[3], 56);  // the latest month is the largest
    auto years = with_anchor(c, Anchor::s);
    ASSERT_FALSE(years.empty());
    // 300 months from 2001-01 end in 2025-12. A year spans about 19.6 px here, less than a label,
    // so some years stay unlabelled, but the latest must be shown.
    EXPECT_EQ(years[0].text, "2025");
    for (std::size_t i = 1; i < years.size(); ++i)
        EXPECT_GE(years[i - 1].coords[0] - years[i].coords[0], 36);
}

TEST(BarChart, AllZeroRowsScaleToOneWithOnePixelBars) {
    RecordingCanvas c(720, 240);
    // With a largest value of zero the axis still runs up to 1, so there is a height to scale
    // against, and each bar keeps its minimum of one pixel.
    auto rows = months("2024-01", 3, 0, 0);
    draw_bar_chart(c, rows, ChartValue::sum_price, "Wartość transakcji miesięcznie", style::PRIMARY, short_amount);

    std::vector<std::string> axis;
    for (const auto& t : with_anchor(c, Anchor::e)) {
        axis.push_back(t.text);
        EXPECT_DOUBLE_EQ(t.coords[0], 72 - 7);
    }
    // One whole step up to 1; the base line has no label.
    EXPECT_EQ(axis, (std::vector<std::string>{"1"}));
    auto rects = c.of_kind("rectangle");
    ASSERT_EQ(rects.size(), 4u);
    for (std::size_t i = 1; i < rects.size(); ++i)
        EXPECT_DOUBLE_EQ(rects[i].coords[3] - rects[i].coords[1], 1.0);
}

// The largest value is 8, so the axis has four steps of 2. The values 2, 8 and -3 cover a partial
// bar, a full bar and one below the base.
TEST(BarChart, GridAxisAndScaleFollowTheLargestValue) {
    RecordingCanvas c(1000, 300);
    std::vector<MonthlyRow> rows{{"2024-01", 2, 0}, {"2024-02", 8, 0}, {"2024-03", -3, 0}};
    draw_bar_chart(c, rows, ChartValue::count, "T", "#123456", plain);

    // The plot height h is 260 - 56 = 204 px, so one axis step is 51 px.
    const double L = 72, R = 1000 - 22, T = 56, B = 300 - 40, h = B - T;
    auto lines = c.of_kind("line");
    ASSERT_EQ(lines.size(), 6u);  // five grid lines and the axis; one year, no separator
    for (int i = 0; i <= 4; ++i) {
        EXPECT_EQ(lines[std::size_t(i)].coords,
                  (std::vector<double>{L, B - i / 4.0 * h, R, B - i / 4.0 * h}));
        EXPECT_EQ(lines[std::size_t(i)].fill, i == 0 ? style::BORDER : "#DEE1ED");
    }
    // The axis is drawn after the grid and reaches 4 px above the top grid line.
    EXPECT_EQ(lines[5].coords, (std::vector<double>{L, T - 4, L, B}));
    EXPECT_EQ(lines[5].fill, style::BORDER);

    auto axis = with_anchor(c, Anchor::e);
    std::vector<std::string> texts;
    for (const auto& a : axis)
        texts.push_back(a.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"2", "4", "6", "8"}));

    auto rects = c.of_kind("rectangle");
    ASSERT_EQ(rects.size(), 4u);
    // 2 / 8 of 204 is 51, so this bar ends on the first grid line, at y = 209.
    EXPECT_DOUBLE_EQ(rects[1].coords[1], B - 2.0 / 8 * h);
    EXPECT_DOUBLE_EQ(rects[2].coords[1], T);
    EXPECT_DOUBLE_EQ(rects[3].coords[1], B - 1);  // a negative value still shows one pixel
}

// Two months fall in each year. A slot is 626 / 4 = 156.5 px, so each year label is centred over a
// pair of slots, at 228.5 and 541.5.
TEST(BarChart, YearBandOverTheTurnOfTheYear) {
    RecordingCanvas c(720, 240);
    draw_bar_chart(c, months("2022-11", 4), ChartValue::count, "T", style::PRIMARY, plain);

    const double L = 72, s = (720.0 - 22 - 72) / 4;
    auto years = with_anchor(c, Anchor::s);  // the latest first
    ASSERT_EQ(years.size(), 2u);
    EXPECT_EQ(years[1].text, "2022");
    EXPECT_NEAR(years[1].coords[0], L + s, 1e-9);
    EXPECT_EQ(years[0].text, "2023");
    EXPECT_NEAR(years[0].coords[0], L + 3 * s, 1e-9);
    EXPECT_DOUBLE_EQ(years[0].coords[1], 56 - 12);
    EXPECT_EQ(years[0].font, (Font{style::UI_FONT_FAMILY, 10, true}));

    std::vector<Item> dashed;
    for (const auto& l : c.of_kind("line"))
        if (!l.dash.empty()) dashed.push_back(l);
    ASSERT_EQ(dashed.size(), 1u);
    // The separator stands on the border between slots 1 and 2, at x = 385, and spans only the
    // plot, from its top to its base.
    EXPECT_EQ(dashed[0].coords, (std::vector<double>{L + 2 * s, 56, L + 2 * s, 200}));
    EXPECT_EQ(dashed[0].dash, (std::vector<int>{2, 3}));
    EXPECT_EQ(dashed[0].fill, "#C8CDDC");
}

// The exact item count matters: background, title and message are drawn, but no grid, axis or
// scale.
TEST(BarChart, NoRowsShowOnlyTheTitleAndTheNoDataText) {
    RecordingCanvas c(900, 300);
    draw_bar_chart(c, {}, ChartValue::count, "Transakcje rocznie/miesięcznie", style::PRIMARY, plain);
    ASSERT_EQ(c.items.size(), 3u);
    EXPECT_EQ(c.items[0].kind, "rectangle");
    EXPECT_EQ(c.items[0].coords, (std::vector<double>{0, 0, 900, 300}));
    EXPECT_EQ(c.items[0].fill, style::SURFACE);
    EXPECT_EQ(c.items[1].text, "Transakcje rocznie/miesięcznie");
    EXPECT_EQ(c.items[1].coords, (std::vector<double>{72, 18}));
    EXPECT_EQ(c.items[1].anchor, Anchor::w);
    EXPECT_EQ(c.items[1].font, (Font{style::UI_FONT_FAMILY, 11, true}));
    EXPECT_EQ(c.items[2].text, "Brak danych do wykresu");
    // The middle of the 900 by 300 canvas.
    EXPECT_EQ(c.items[2].coords, (std::vector<double>{450, 150}));
    EXPECT_EQ(c.items[2].fill, style::TEXT_2);
    EXPECT_EQ(c.items[2].font, (Font{style::UI_FONT_FAMILY, 10, false}));
}

// The height of 100 is raised to 160 for the drawing, while the width of 300 is used as it is.
TEST(BarChart, AFlatCanvasIsDrawnAtTheLeastHeightAndEveryCallStartsAfresh) {
    RecordingCanvas c(300, 100);
    draw_bar_chart(c, months("2024-01", 2), ChartValue::count, "T", style::PRIMARY, plain);
    draw_bar_chart(c, months("2024-01", 2), ChartValue::count, "T", style::PRIMARY, plain);
    EXPECT_EQ(c.clears, 2);
    EXPECT_EQ(c.items.front().coords, (std::vector<double>{0, 0, 300, 160}));
    // Background and two bars of the second call. Without the clearing, the items of both calls
    // would add up to six rectangles.
    EXPECT_EQ(c.of_kind("rectangle").size(), 3u);
}

TEST(BarChart, MonthLabelsAndYearsOfOddMonthTexts) {
    struct Case {
        std::string month, label, year;
    };
    // A trailing day does not change the label. "202407" has no separate month part, so the label
    // shows the same four characters as the year. An empty text keeps its bar and an empty label,
    // with "----" for the year.
    for (const auto& k : std::vector<Case>{{"2024-07", "07", "2024"},
                                           {"2024-07-15", "07", "2024"},
                                           {"202407", "2024", "2024"},
                                           {"", "", "----"}}) {
        RecordingCanvas c(720, 240);
        draw_bar_chart(c, {{k.month, 1, 1}}, ChartValue::count, "T", style::PRIMARY, plain);
        auto labels = month_labels(c);
        ASSERT_EQ(labels.size(), 1u) << k.month;
        EXPECT_EQ(labels[0].text, k.label) << k.month;
        auto years = with_anchor(c, Anchor::s);
        ASSERT_EQ(years.size(), 1u);
        EXPECT_EQ(years[0].text, k.year) << k.month;
    }
}

TEST(BarChart, UnknownValueKeyIsRefused) {
    RecordingCanvas c(720, 240);
    // One row is passed so that the call does not end on the path for charts without data.
    EXPECT_THROW(draw_bar_chart(c, months("2024-01", 1), static_cast<ChartValue>(7), "T", style::PRIMARY, plain),
                 std::invalid_argument);
}

TEST(Axis, StepsOfOneTwoOrFiveReachTheLargestValue) {
    struct Case {
        double largest;
        double step, top;
    };
    // The expected steps are the smallest 1, 2 or 5 times a power of ten that covers the value in
    // four steps, and the top is the first multiple that reaches it. For 12, 4 * 2 = 8 is too
    // little, so the step is 5 and the top 15. The last row lies just above 4 * 20 million, which
    // forces 50 million.
    for (const auto& k : std::vector<Case>{{5, 2, 6},
                                           {3, 1, 3},
                                           {8, 2, 8},
                                           {1, 1, 1},
                                           {0, 1, 1},
                                           {12, 5, 15},
                                           {1234567, 500000, 1500000},
                                           {80264909.43, 50000000, 100000000}}) {
        auto a = nice_axis(k.largest, true);
        EXPECT_DOUBLE_EQ(a.step, k.step) << k.largest;
        EXPECT_DOUBLE_EQ(a.top, k.top) << k.largest;
    }
    // With false the step may be a fraction: 4 * 0.05 = 0.2 misses 0.3, but 4 * 0.1 covers it.
    // With true the step stays at 1 or more, as the rows for 0 and 1 show.
    EXPECT_DOUBLE_EQ(nice_axis(0.3, false).step, 0.1);
}

// Counts and amounts from one to ten billion: every label of an axis differs
// from its neighbours, and there are two to five steps.
TEST(Axis, LabelsNeverRepeat) {
    // Growing by a factor rather than a fixed amount gives every power of ten a similar number of
    // samples.
    for (double largest = 1; largest < 1e10; largest *= 1.37) {
        auto a = nice_axis(largest, true);
        // The quotient is rounded because division may leave it slightly off a whole number.
        const int steps = int(std::lround(a.top / a.step));
        // The comparison counts as 1 when true, so a largest value of 1 may have a single step,
        // while larger ones need at least two.
        EXPECT_GE(steps, 2 - (largest <= 1)) << largest;
        EXPECT_LE(steps, 5) << largest;
        for (auto format : {short_amount, format_rounded_int}) {
            // A new set for each formatter, since the labels must differ only within one axis.
            // insert() reports false in second when the text is already there.
            std::set<std::string> seen;
            for (int i = 1; i <= steps; ++i)
                EXPECT_TRUE(seen.insert(format(a.step * i)).second) << largest << " " << format(a.step * i);
        }
    }
}

TEST(Axis, ShortAmounts) {
    struct Case {
        double value;
        const char* text;
    };
    // Scaled amounts use a decimal comma and drop a zero decimal, as in "20 mln". The suffix goes
    // by the value before rounding: 999.6 becomes "1 000" and not "1 tys.".
    for (const auto& k : std::vector<Case>{{750, "750"},
                                           {12000, "12 tys."},
                                           {1500000, "1,5 mln"},
                                           {20000000, "20 mln"},
                                           {2.5e9, "2,5 mld"},
                                           {999.6, "1 000"}})
        EXPECT_EQ(short_amount(k.value), k.text) << k.value;
}

TEST(PieChart, ThreeOneZeroGivesTwoSlicesAndThreeLegendRows) {
    RecordingCanvas c(420, 260);
    std::vector<PieSegment> segs{{"Niezabudowane", 3}, {"Zabudowane bez lokali", 1}, {"Lokalowe", 0}};
    draw_pie_chart(c, segs, "Liczba transakcji — udział grup", format_rounded_int);

    // The diameter is min(159.6, 204) = 159.6, so the width decides here, and the centre lies at
    // (105.8, 117.8).
    const double d = std::min(0.38 * 420, 260.0 - 56), cx = 26 + d / 2, cy = 38 + d / 2;
    auto arcs = c.of_kind("arc");
    ASSERT_EQ(arcs.size(), 2u);  // no slice for the zero
    // This comparison is exact, so writing the sums in another order could fail on the last bit.
    EXPECT_EQ(arcs[0].coords, (std::vector<double>{cx - d / 2, cy - d / 2, cx + d / 2, cy + d / 2}));
    EXPECT_DOUBLE_EQ(arcs[0].start, 0);
    // Angles are in degrees: 3 of 4 is 270, and the next slice starts where this one ends.
    EXPECT_DOUBLE_EQ(arcs[0].extent, 270);
    EXPECT_EQ(arcs[0].fill, style::COLOR_NIEZAB);
    EXPECT_DOUBLE_EQ(arcs[1].start, 270);
    EXPECT_DOUBLE_EQ(arcs[1].extent, 90);
    EXPECT_EQ(arcs[1].fill, style::COLOR_ZABUDOWANE);
    EXPECT_EQ(arcs[1].outline, "#FFFFFF");
    EXPECT_DOUBLE_EQ(arcs[1].width, 2);

    auto hole = c.of_kind("oval");
    ASSERT_EQ(hole.size(), 1u);
    // 0.34 of the diameter is the radius of the hole, hence the factor 2. Filled with the
    // background colour, it turns the pie into a ring.
    EXPECT_NEAR(hole[0].coords[2] - hole[0].coords[0], 2 * 0.34 * d, 1e-9);
    EXPECT_EQ(hole[0].fill, style::SURFACE);

    auto texts = c.texts();
    // After the title each segment adds its name and then its value with the share, so segment i
    // has texts 2i + 1 and 2i + 2. The zero segment keeps its row.
    EXPECT_EQ(texts,
              (std::vector<std::string>{"Liczba transakcji — udział grup", "Niezabudowane", "3  ·  75.0%",
                                        "Zabudowane bez lokali", "1  ·  25.0%", "Lokalowe", "0  ·  0.0%"}));
    const double x0 = cx + d / 2 + 28;
    auto legend = with_anchor(c, Anchor::nw);
    ASSERT_EQ(legend.size(), 6u);
    // Legend rows start at y = 46 and are 52 px apart, so the third row is at 46 + 104. Within a
    // row the name is 2 px down and the value 22 px.
    EXPECT_EQ(legend[4].coords, (std::vector<double>{x0 + 22, 46 + 104 + 2}));
    EXPECT_EQ(legend[5].coords, (std::vector<double>{x0 + 22, 46 + 104 + 22}));
    EXPECT_EQ(legend[5].fill, style::TEXT_2);
    EXPECT_EQ(legend[5].font, (Font{style::UI_FONT_FAMILY, 9, true}));
    auto squares = c.of_kind("rectangle");
    ASSERT_EQ(squares.size(), 4u);  // background + three legend squares
    EXPECT_EQ(squares[3].coords, (std::vector<double>{x0, 46 + 104 + 4, x0 + 14, 46 + 104 + 18}));
    // The colour follows the position in the input, so a segment without a slice still uses up its
    // own.
    EXPECT_EQ(squares[3].fill, style::COLOR_LOKALOWE);
}

TEST(PieChart, NothingToShareShowsOnlyTheTitleAndTheNoDataText) {
    // An empty list, only zeros and only a negative value all leave a total of zero, which would
    // give no share to divide by.
    for (const auto& segs : std::vector<std::vector<PieSegment>>{{}, {{"a", 0}, {"b", 0}}, {{"a", -5}}}) {
        RecordingCanvas c(500, 300);
        draw_pie_chart(c, segs, "Łączna kwota transakcji w grupach", format_rounded_int);
        EXPECT_EQ(c.texts(),
                  (std::vector<std::string>{"Łączna kwota transakcji w grupach", "Brak danych do wykresu"}));
        EXPECT_EQ(c.items.back().coords, (std::vector<double>{250, 150}));
        // The ring chart writes this message in TEXT_3, the bar chart in TEXT_2.
        EXPECT_EQ(c.items.back().fill, style::TEXT_3);
        EXPECT_TRUE(c.of_kind("arc").empty());
    }
}

TEST(PieChart, SixthSegmentTakesTheFirstColourAgain) {
    RecordingCanvas c(900, 600);
    std::vector<PieSegment> segs;
    for (int i = 0; i < 6; ++i)
        segs.push_back({"s" + std::to_string(i), 1});
    draw_pie_chart(c, segs, "T", plain);
    auto arcs = c.of_kind("arc");
    ASSERT_EQ(arcs.size(), 6u);
    // The palette has five colours, so index 5 wraps round to index 0.
    const std::vector<std::string> expected{
        style::COLOR_NIEZAB, style::COLOR_ZABUDOWANE, style::COLOR_LOKALOWE, "#60A5FA",
        "#F472B6",           style::COLOR_NIEZAB};
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(arcs[i].fill, expected[i]) << i;
    // Six equal values take 60 degrees each, and five of them come before this slice.
    EXPECT_DOUBLE_EQ(arcs[5].start, 300);
    // The diameter is bounded by the height less 56 when the canvas is wide.
    EXPECT_DOUBLE_EQ(arcs[0].coords[2] - arcs[0].coords[0], std::min(0.38 * 900, 600.0 - 56));
}

TEST(PieChart, NegativeValueCountsAsNothingButKeepsItsLegendRow) {
    RecordingCanvas c(420, 260);
    // The total is 2 + 0 + 2 = 4. Adding -2 as it stands would give 2 and shares of 100 % each.
    draw_pie_chart(c, {{"a", 2}, {"b", -2}, {"c", 2}}, "T", plain);
    auto arcs = c.of_kind("arc");
    ASSERT_EQ(arcs.size(), 2u);
    // The second arc belongs to "c", because "b" draws none and does not move the start angle.
    EXPECT_DOUBLE_EQ(arcs[1].start, 180);
    auto texts = c.texts();
    // The legend prints the value with its sign, while the share uses the zero that it counts as.
    EXPECT_EQ(texts[4], "-2  ·  0.0%");
    EXPECT_EQ(texts[6], "2  ·  50.0%");
}

TEST(ChartNumbers, RoundedIntegersAndOneDecimal) {
    struct Case {
        double value;
        std::string whole, decimal;
    };
    // Halves go to the even neighbour, so both 1.5 and 2.5 become "2". Only the whole form groups
    // its thousands. A small negative value that rounds to zero must lose its minus sign, as -0.04
    // shows.
    for (const auto& k : std::vector<Case>{{0.5, "0", "0.5"},
                                           {1.5, "2", "1.5"},
                                           {2.5, "2", "2.5"},
                                           {1234567.4, "1 234 567", "1234567.4"},
                                           {100.0 * 453 / 1000, "45", "45.3"},
                                           {-0.04, "0", "0.0"}}) {
        EXPECT_EQ(format_rounded_int(k.value), k.whole) << k.value;
        EXPECT_EQ(one_decimal(k.value), k.decimal) << k.value;
    }
}

}  // namespace
}  // namespace meridora::reports
