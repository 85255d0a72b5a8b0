/*
 * Turns the state of a batch folder into a workbook with one sheet of counties and one of
 * voivodeships. The columns are listed first, then a single pass over the counties writes their
 * rows and at the same time gathers the sums, medians and trends that the second sheet is made
 * from, so the county sheet has to come first. Table hides the row position and number formats,
 * but its callers track the column themselves. The workbook is built at a temporary path and takes
 * the place of the output file only after it has been closed without error.
 */
#include "reports/overview_xlsx.hpp"

#include "core/folders.hpp"
#include "core/format.hpp"
#include "core/groups.hpp"
#include "core/units.hpp"
#include "market/batch.hpp"
#include "market/figures.hpp"
#include "reports/replacing_file.hpp"
#include "reports/stats_xlsx.hpp"
#include "reports/xlsx_sheet.hpp"

#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace meridora::reports {

namespace {

struct Formats {
    // The workbook owns these formats and frees them with itself, so the pointers are good only
    // while it is open.
    lxw_format *header, *text, *count, *money, *percent;
};

Formats make_formats(lxw_workbook* wb) {
    Formats f{};
    f.header = workbook_add_format(wb);
    format_set_bold(f.header);
    format_set_text_wrap(f.header);
    format_set_align(f.header, LXW_ALIGN_VERTICAL_TOP);
    format_set_bg_color(f.header, 0xEEF2FF);
    format_set_bottom(f.header, LXW_BORDER_THIN);
    f.text = workbook_add_format(wb);
    f.count = workbook_add_format(wb);
    format_set_num_format(f.count, "#,##0");
    f.money = workbook_add_format(wb);
    format_set_num_format(f.money, "#,##0.00");
    f.percent = workbook_add_format(wb);
    format_set_num_format(f.percent, "0.00");
    return f;
}

// Picks the number format of a column's cells. percent is plain two decimals without a percent
// sign, which is why the package size in MB uses it as well.
enum class Kind { text, count, money, percent };

struct Column {
    std::string title;
    Kind kind;
    double width;
    bool colour_scale = false;
};

// A sheet written row by row under a header of typed columns.
class Table {
public:
    // The worksheet belongs to the workbook, and the formats are held by reference, so both must
    // outlive the table. libxlsxwriter returns null for a sheet name that is invalid or already
    // taken.
    Table(lxw_workbook* wb, const char* name, const Formats& f, std::vector<Column> columns)
        : ws_(workbook_add_worksheet(wb, name)), f_(f), columns_(std::move(columns)) {
        if (!ws_) throw std::runtime_error(std::string("Nie można dodać arkusza ") + name);
        for (lxw_col_t c = 0; c < columns_.size(); ++c) {
            check_lxw(worksheet_set_column(ws_, c, c, columns_[c].width, nullptr));
            check_lxw(worksheet_write_string(ws_, 0, c, columns_[c].title.c_str(), f_.header));
        }
        check_lxw(worksheet_set_row(ws_, 0, 45, nullptr));
    }
    // Comes before the first cell of a record. Row 0 is the header, so a cell written before the
    // first call would land on it.
    void next_row() { ++row_; }
    void text(lxw_col_t c, const std::string& value) {
        std::string clean = xml_cell_text(value);
        // An empty text writes nothing, so the cell stays blank.
        if (!clean.empty()) check_lxw(worksheet_write_string(ws_, row_, c, clean.c_str(), f_.text));
    }
    // A number that is missing or not finite leaves the cell empty, never 0.
    void number(lxw_col_t c, std::optional<double> value) {
        if (!value || !std::isfinite(*value)) return;
        lxw_format* format = columns_[c].kind == Kind::count   ? f_.count
                             : columns_[c].kind == Kind::money ? f_.money
                                                               : f_.percent;
        // Money is rounded in the stored value, not just by the display format, so formulas over
        // the column work with what the reader sees.
        double v = columns_[c].kind == Kind::money ? round_to_grosz(*value) : *value;
        check_lxw(worksheet_write_number(ws_, row_, c, v, format));
    }
    // Frozen header and first columns, a filter over the whole table and the
    // colour scales: low green, middle yellow, high red.
    void finish(lxw_col_t frozen_columns) {
        worksheet_freeze_panes(ws_, 1, frozen_columns);
        const lxw_col_t last_col = static_cast<lxw_col_t>(columns_.size() - 1);
        // row_ is the last record's row by now, so finish must follow the last cell. With no
        // records the filter still covers row 1, because its range needs a row under the header.
        check_lxw(worksheet_autofilter(ws_, 0, 0, std::max<lxw_row_t>(row_, 1), last_col));
        // Without records the colour range from row 1 to row_ would run backwards.
        if (row_ < 1) return;
        for (lxw_col_t c = 0; c < columns_.size(); ++c) {
            if (!columns_[c].colour_scale) continue;
            lxw_conditional_format scale{};
            scale.type = LXW_CONDITIONAL_3_COLOR_SCALE;
            scale.min_color = 0x63BE7B;
            scale.mid_color = 0xFFEB84;
            scale.max_color = 0xF8696B;
            check_lxw(worksheet_conditional_format_range(ws_, 1, c, row_, c, &scale));
        }
    }

private:
    lxw_worksheet* ws_;
    const Formats& f_;
    std::vector<Column> columns_;
    lxw_row_t row_ = 0;
};

// An error takes precedence over the steps done, so a county that failed after its split shows the
// error and not "gotowy".
std::string status_text(const market::CountyState& c) {
    if (!c.error.empty()) return "błąd (" + market::step_label(c.failed_step) + "): " + c.error;
    if (!c.has_step(market::STEP_SPLIT)) return "niepełny";
    return "gotowy";
}

// The analysed group, when any county of the folder has market figures.
std::optional<std::string> analysed_group(const market::BatchState& state) {
    // The first county with an analysis sets the group for the whole workbook. A county analysed
    // for another group gets blanks in those columns.
    for (const auto& [code, c] : state.counties)
        if (c.analysis) return c.analysis->group;
    return std::nullopt;
}

// Takes its values by copy because it sorts them: 30, 10, 20 become 10, 20, 30 and the median is
// 20. No values give no median, which Table::number leaves as a blank cell.
std::optional<double> median_of(std::vector<double> values) {
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    return market::quantile_inc(values, 0.5);
}

}  // namespace

void write_overview_xlsx(const std::string& output_path, const market::BatchState& state) {
    const auto group = analysed_group(state);
    const std::string unit = " [zł/m²]";

    std::vector<Column> columns = {{"Kod powiatu", Kind::text, 9},
                                   {"Województwo", Kind::text, 20},
                                   {"Powiat", Kind::text, 26}};
    // The number and order of columns here must match the col++ and col += steps in the county
    // loop below. A column added in only one of the two places shifts the cells after it under the
    // wrong headers.
    for (auto key : GROUP_KEYS) {
        const std::string label(group_label(key));
        columns.push_back({label + ": liczba transakcji", Kind::count, 14});
        columns.push_back({label + ": suma cen [zł]", Kind::money, 18});
        columns.push_back({label + ": okres", Kind::text, 22});
    }
    if (group) {
        const std::string label = "Analiza (" + std::string(group_label(*group)) + ")";
        columns.push_back({label + ": liczba transakcji", Kind::count, 14});
        columns.push_back({label + ": mediana ceny 1 m²" + unit, Kind::money, 16, true});
        columns.push_back({label + ": 1. kwartyl" + unit, Kind::money, 14});
        columns.push_back({label + ": 3. kwartyl" + unit, Kind::money, 14});
        columns.push_back({label + ": trend [% na miesiąc]", Kind::percent, 14, true});
        columns.push_back({label + ": uwagi", Kind::text, 24});
    }
    columns.push_back({"Pobrano", Kind::text, 19});
    columns.push_back({"Rozmiar paczki [MB]", Kind::percent, 12});
    columns.push_back({"Stan", Kind::text, 40});

    // Declared before the workbook, so if something throws, the workbook is released first and the
    // temporary file's owner after it.
    ReplacingFile file(output_path);
    const std::string tmp = path_text(file.temp_path());
    std::unique_ptr<lxw_workbook, WorkbookDeleter> wb(workbook_new(tmp.c_str()));
    if (!wb) throw std::runtime_error("Nie można utworzyć skoroszytu " + output_path);
    const Formats f = make_formats(wb.get());

    // Per voivodeship: counties, sums of the groups, and the analysed counties' figures.
    struct Voivodeship {
        std::string name;
        std::int64_t counties = 0, with_data = 0;
        std::map<std::string, std::pair<std::int64_t, double>> groups;
        std::vector<double> medians, trends;
    };
    // Keyed by voivodeship code; the map's sorted order is also the row order of the second sheet.
    std::map<std::string, Voivodeship> voivodeships;

    Table counties(wb.get(), OVERVIEW_COUNTIES_SHEET, f, columns);
    for (const auto& [code, c] : state.counties) {
        counties.next_row();
        lxw_col_t col = 0;
        counties.text(col++, code);
        counties.text(col++, c.voiv_name);
        counties.text(col++, std::string(strip_powiat(c.name)));
        Voivodeship& v = voivodeships[c.voiv_code];
        v.name = c.voiv_name;
        ++v.counties;
        // Counts counties whose split is done and gave at least one group; the counter above takes
        // in the others too.
        if (c.has_step(market::STEP_SPLIT) && !c.groups.empty()) ++v.with_data;
        for (auto key : GROUP_KEYS) {
            auto it = c.groups.find(std::string(key));
            if (it == c.groups.end()) {
                // Skips the three cells of a group the county lacks, so the next group stays under
                // its own header. The jumps of 6 and 2 further down do the same.
                col += 3;
                continue;
            }
            counties.number(col++, static_cast<double>(it->second.count));
            counties.number(col++, it->second.price_sum);
            counties.text(col++, it->second.period);
            auto& sum = v.groups[std::string(key)];
            sum.first += it->second.count;
            sum.second += it->second.price_sum;
        }
        if (group) {
            if (c.analysis && c.analysis->group == *group) {
                const auto& a = *c.analysis;
                counties.number(col++, static_cast<double>(a.count));
                counties.number(col++, a.median);
                counties.number(col++, a.q1);
                counties.number(col++, a.q3);
                counties.number(col++, a.trend_percent);
                counties.text(col++, a.note);
                // Missing figures are left out of the lists, so they do not pull the voivodeship's
                // median towards zero.
                if (a.median) v.medians.push_back(*a.median);
                if (a.trend_percent) v.trends.push_back(*a.trend_percent);
            } else {
                col += 6;
            }
        }
        counties.text(col++, c.downloaded_at);
        if (c.size > 0) counties.number(col, static_cast<double>(c.size) / 1e6);
        // Moves on even when no size was written, which keeps the state in the last column.
        ++col;
        counties.text(col++, status_text(c));
    }
    counties.finish(3);

    std::vector<Column> vcolumns = {{"Kod", Kind::text, 7}, {"Województwo", Kind::text, 22},
                                    {"Powiaty w folderze", Kind::count, 10},
                                    {"Powiaty z danymi", Kind::count, 10}};
    // Two columns per group here instead of three, since periods are not combined across counties.
    for (auto key : GROUP_KEYS) {
        const std::string label(group_label(key));
        vcolumns.push_back({label + ": liczba transakcji", Kind::count, 14});
        vcolumns.push_back({label + ": suma cen [zł]", Kind::money, 20});
    }
    if (group) {
        const std::string label = "Analiza (" + std::string(group_label(*group)) + ")";
        // Each analysed county weighs the same, however many transactions it has: medians of 5000,
        // 6000 and 9000 give 6000.
        vcolumns.push_back({label + ": mediana median powiatów" + unit, Kind::money, 18, true});
        vcolumns.push_back({label + ": mediana trendów powiatów [% na miesiąc]", Kind::percent, 18, true});
    }
    Table voiv(wb.get(), OVERVIEW_VOIVODESHIPS_SHEET, f, vcolumns);
    for (const auto& [code, v] : voivodeships) {
        voiv.next_row();
        lxw_col_t col = 0;
        voiv.text(col++, code);
        voiv.text(col++, v.name);
        voiv.number(col++, static_cast<double>(v.counties));
        voiv.number(col++, static_cast<double>(v.with_data));
        for (auto key : GROUP_KEYS) {
            auto it = v.groups.find(std::string(key));
            if (it == v.groups.end()) {
                col += 2;
                continue;
            }
            voiv.number(col++, static_cast<double>(it->second.first));
            voiv.number(col++, it->second.second);
        }
        if (group) {
            voiv.number(col++, median_of(v.medians));
            voiv.number(col++, median_of(v.trends));
        }
    }
    voiv.finish(2);

    // workbook_close frees the workbook even when it reports an error, so ownership is given up
    // first; otherwise the pointer would be freed twice.
    lxw_workbook* raw = wb.release();
    if (lxw_error err = workbook_close(raw); err != LXW_NO_ERROR)
        throw std::runtime_error("Nie można zapisać skoroszytu " + output_path + " (" + lxw_strerror(err) + ")");
    // Reached only after the workbook was written in full, so a failure above leaves the commit
    // undone.
    file.commit();
}

}  // namespace meridora::reports
