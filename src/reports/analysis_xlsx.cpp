/*
 * Writes one analysis result as a four-sheet workbook: summary, periods, transactions and a chart
 * that draws its points from the transactions sheet. The workbook is built under a temporary path,
 * closed there and only then put in place of the output file. Rows are streamed rather than held
 * in memory, so each sheet is filled from the top down and a row is finished, height included,
 * before the next begins. One title block serves the summary's heading and the print frame of all
 * the sheets.
 */
#include "reports/analysis_xlsx.hpp"

#include "core/folders.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "reports/analysis_provenance.hpp"
#include "reports/replacing_file.hpp"
#include "reports/report_frame.hpp"
#include "reports/xlsx_sheet.hpp"

#include <xlsxwriter.h>

#include <cmath>
#include <memory>
#include <stdexcept>

namespace meridora::reports {

namespace {

constexpr const char* SUMMARY_SHEET = "Podsumowanie";
constexpr const char* PERIODS_SHEET = "Okresy";
// The chart's series find their cells by this name too, so the sheet and the references must go on
// sharing the constant.
constexpr const char* TRANSACTIONS_SHEET = "Transakcje";
constexpr const char* CHART_SHEET = "Wykres";
constexpr const char* TITLE = "Analiza rynku nieruchomości";
// Number formats are stored in the US notation whatever the reader's language; a Polish
// spreadsheet shows 1234.5 with its own space and comma.
constexpr const char* MONEY_FORMAT = "#,##0.00";

}  // namespace

// Any failure on the way throws, from creating the workbook to closing it, and so leaves before
// the commit at the end.
void write_analysis_xlsx(const std::string& output_path, const market::AnalysisResult& r,
                         const ReportContext& context) {
    // Indexed by the numeric value of the request's period, so the order here must follow that
    // enumeration.
    static const char* PERIOD_WORDS[] = {"miesiące", "kwartały", "lata"};
    ReplacingFile file(output_path);
    const std::string tmp = path_text(file.temp_path());
    {
        lxw_workbook_options options{};
        // In this mode the library keeps only the current row of a sheet and flushes it when a
        // later one is started. Cells of an earlier row can no longer be added, which is why all
        // the code below moves downwards only.
        options.constant_memory = LXW_TRUE;  // the transactions sheet can be long
        const std::string tmpdir = path_text(file.temp_path().parent_path());
        // The option holds a bare pointer into tmpdir, which is declared before the workbook and
        // so outlives it. The cast is there only because the library's field is not const.
        options.tmpdir = const_cast<char*>(tmpdir.c_str());
        std::unique_ptr<lxw_workbook, WorkbookDeleter> wb(workbook_new_opt(tmp.c_str(), &options));
        if (!wb) throw std::runtime_error("Nie można utworzyć skoroszytu " + output_path);
        lxw_format* bold = workbook_add_format(wb.get());
        format_set_bold(bold);
        lxw_format* header = workbook_add_format(wb.get());
        format_set_bold(header);
        format_set_text_wrap(header);
        format_set_align(header, LXW_ALIGN_VERTICAL_TOP);
        lxw_format* money = workbook_add_format(wb.get());
        format_set_num_format(money, MONEY_FORMAT);
        format_set_align(money, LXW_ALIGN_VERTICAL_TOP);
        lxw_format* percent = workbook_add_format(wb.get());
        // No percent sign in the format: the values are already in per cent, and a "%" format
        // would multiply them by 100, showing 0.35 as 35%.
        format_set_num_format(percent, "0.00");
        lxw_format* ratio = workbook_add_format(wb.get());
        format_set_num_format(ratio, "0.0000");
        lxw_format* date = workbook_add_format(wb.get());
        format_set_num_format(date, "yyyy-mm-dd");
        format_set_align(date, LXW_ALIGN_VERTICAL_TOP);
        lxw_format* title = workbook_add_format(wb.get());
        format_set_bold(title);
        format_set_font_size(title, 14);
        const TitleBlock block = title_block(TITLE, r, context);
        lxw_format* wrap = workbook_add_format(wb.get());
        format_set_text_wrap(wrap);
        format_set_align(wrap, LXW_ALIGN_VERTICAL_TOP);
        // Every table cell reads from the top of its row, as the wrapped ones do.
        lxw_format* top = workbook_add_format(wb.get());
        format_set_align(top, LXW_ALIGN_VERTICAL_TOP);

        // Summary: label and value, two columns.
        Sheet summary(wb.get(), SUMMARY_SHEET);
        worksheet_set_column(summary.get(), 0, 0, 34, nullptr);
        worksheet_set_column(summary.get(), 1, 1, 48, nullptr);
        set_print_frame(summary.get(), block);
        // The title block takes as many rows as it needs and returns the row where the table's
        // header goes.
        lxw_row_t row = write_title_block(summary.get(), 0, block, title, bold);
        summary.text(row, 0, "Parametr", header);
        summary.text(row, 1, "Wartość", header);
        auto line = [&](const std::string& label, const std::string& value) {
            // The row is advanced before writing, so between calls it names the last row used. A
            // lone ++row further down therefore leaves one empty row between groups: after row 20
            // the next entry lands in row 22.
            ++row;
            summary.text(row, 0, label);
            summary.text(row, 1, value);
        };
        auto figure = [&](const std::string& label, std::optional<double> value, lxw_format* f) {
            ++row;
            summary.text(row, 0, label);
            // A missing value leaves the cell blank beside its label, so that it is not read as a
            // zero.
            if (value) summary.number(row, 1, *value, f);
        };
        const market::AnalysisRequest& q = r.request;
        line("Grupa", q.group);
        line("Cena jednostkowa", r.unit_price_column);
        line("Zakres miesięcy", r.from_month + " - " + r.to_month);
        line("Okresy", PERIOD_WORDS[static_cast<int>(q.period)]);
        // The request's own filters are written through the same lambda, so they continue the row
        // count of this table.
        request_lines(q, line);
        line("Data wyceny", shown_date(r.valuation_date));
        ++row;
        figure("Liczba transakcji", static_cast<double>(r.count), nullptr);
        figure("Pominięte: bez daty", static_cast<double>(r.excluded.no_date), nullptr);
        figure("Pominięte: odfiltrowane", static_cast<double>(r.excluded.filtered_out), nullptr);
        // All causes are listed here, those with a zero count as well, while the CSV notes name
        // only the filters that left something out.
        for (const auto& c : market::filter_causes(r.excluded.filtered_out_by))
            figure(std::string("Odfiltrowane: ") + c.label, static_cast<double>(c.count), nullptr);
        figure("Pominięte: bez ceny jednostkowej", static_cast<double>(r.excluded.no_unit_price), nullptr);
        figure("Pominięte: odstające", static_cast<double>(r.excluded.outliers), nullptr);
        for (const auto& c : market::date_rule_counts(r))
            figure(c.label, static_cast<double>(c.count), nullptr);
        figure("Pominięte: brak powierzchni", static_cast<double>(r.excluded.no_area), nullptr);
        figure("Pominięte: pakiet bez cen składników", static_cast<double>(r.excluded.bundles), nullptr);
        figure("Jednostka powierzchni gruntu z mapy", static_cast<double>(r.ground_units.from_map), nullptr);
        figure("Jednostka powierzchni gruntu z zapisu wartości", static_cast<double>(r.ground_units.from_form),
               nullptr);
        figure("Jednostka powierzchni gruntu jak w większości pliku",
               static_cast<double>(r.ground_units.from_package), nullptr);
        figure("Uszkodzona geometria (bez pola z mapy)", static_cast<double>(r.geometry_unreadable), nullptr);
        figure("Naprawiona geometria", static_cast<double>(r.geometry_repaired), nullptr);
        ++row;
        figure("Średnia [zł/m²]", r.unit_price.mean, money);
        figure("Mediana [zł/m²]", r.unit_price.median, money);
        figure("Kwartyl dolny [zł/m²]", r.unit_price.q1, money);
        figure("Kwartyl górny [zł/m²]", r.unit_price.q3, money);
        figure("Minimum [zł/m²]", r.unit_price.min, money);
        figure("Maksimum [zł/m²]", r.unit_price.max, money);
        figure("Odchylenie standardowe [zł/m²]", r.unit_price.std, money);
        ++row;
        // Gives no rows when there is no trend; the text lines after it are written either way.
        // Plain counts get no format of their own.
        for (const auto& n : trend_numbers(r, "Trend"))
            figure(n.label, n.value, n.kind == NumberLine::money ? money : n.kind == NumberLine::percent ? percent
                                     : n.kind == NumberLine::ratio ? ratio : nullptr);
        for (const auto& [label, value] : trend_lines(r, "Trend"))
            line(label, value);

        // Periods.
        Sheet periods(wb.get(), PERIODS_SHEET);
        const char* period_headers[] = {
            "Okres",           "Liczba transakcji",     "Średnia [zł/m²]",
            "Mediana [zł/m²]", "Kwartyl dolny [zł/m²]", "Kwartyl górny [zł/m²]",
            "Minimum [zł/m²]", "Maksimum [zł/m²]",      "Odchylenie standardowe [zł/m²]"};
        const double period_widths[] = {12, 16, 16, 16, 16, 16, 16, 16, 16};
        // Headers, widths and this bound go together: a new column also needs its value in
        // period_row and a higher last column in the autofilter.
        for (lxw_col_t c = 0; c < 9; ++c) {
            periods.text(0, c, period_headers[c], header);
            worksheet_set_column(periods.get(), c, c, period_widths[c], nullptr);
        }
        // The height has to be set while row 0 is still the current one, before the first period
        // row flushes it.
        set_header_row_height(periods.get(), 0, period_headers, period_widths);
        set_print_frame(periods.get(), block, std::pair{lxw_row_t{0}, lxw_row_t{0}});
        lxw_row_t pr = 0;
        auto period_row = [&](const std::string& name, const market::Figures& f, lxw_format* label) {
            ++pr;
            periods.text(pr, 0, name, label);
            periods.number(pr, 1, static_cast<double>(f.n));
            lxw_col_t c = 2;
            for (double v : {f.mean, f.median, f.q1, f.q3, f.min, f.max})
                periods.number(pr, c++, v, money);
            // The six figures fill columns 2 to 7, so c is now 8, the deviation's column. It stays
            // blank where there is no deviation.
            if (f.std) periods.number(pr, c, *f.std, money);
        };
        for (const auto& p : r.periods)
            period_row(p.period, p.figures, nullptr);
        // Set before the total is added, so the range ends at the last period: with 12 periods it
        // covers rows 0 to 12 and "Razem" in row 13 is neither sorted nor filtered away.
        worksheet_autofilter(periods.get(), 0, 0, pr, 8);
        period_row("Razem", r.unit_price, bold);
        worksheet_freeze_panes(periods.get(), 1, 0);

        // Transactions.
        Sheet txs(wb.get(), TRANSACTIONS_SHEET);
        // The column order is relied on below: the chart reads the date from column 1 and the unit
        // price from column 6, and the row heights use the widths of columns 2, 3, 9 and 10.
        const std::string headers[] = {"Numer transakcji",
                                       "Data transakcji",
                                       "Nazwa gminy",
                                       "Nazwa obrębu",
                                       "Cena transakcji brutto [zł]",
                                       "Powierzchnia [m2]",
                                       r.unit_price_column,
                                       "Cena skorygowana na datę wyceny [zł/m²]",
                                       "Skorygowana trendem",
                                       "Adres",
                                       "Uwagi"};
        for (lxw_col_t c = 0; c < 11; ++c)
            txs.text(0, c, headers[c], header);
        const double widths[] = {40, 14, 22, 22, 18, 14, 18, 22, 12, 40, 40};
        for (lxw_col_t c = 0; c < 11; ++c)
            worksheet_set_column(txs.get(), c, c, widths[c], nullptr);
        set_header_row_height(txs.get(), 0, headers, widths);
        set_print_frame(txs.get(), block, std::pair{lxw_row_t{0}, lxw_row_t{0}});
        lxw_row_t tr = 0;
        for (const auto& t : r.transactions) {
            ++tr;
            txs.text(tr, 0, shown_txid(t.txid), top);
            txs.date(tr, 1, t.date, date);
            txs.text(tr, 2, t.gmina_names, wrap);
            txs.text(tr, 3, t.obreb_names, wrap);
            txs.number(tr, 4, t.price, money);
            txs.number(tr, 5, t.area, money);
            txs.number(tr, 6, t.unit_price, money);
            txs.number(tr, 7, t.corrected_unit_price, money);
            txs.text(tr, 8, t.corrected ? "tak" : "nie", top);
            txs.text(tr, 9, t.address, wrap);
            const std::string notes = market::transaction_remarks(t);
            if (!notes.empty()) txs.text(tr, 10, notes, wrap);
            // Only the columns with wrapped text can make a row taller, so only they are measured,
            // each against its own width. This too must come before the next transaction starts a
            // new row.
            fit_row_height(txs.get(), tr,
                           {{t.gmina_names, widths[2]}, {t.obreb_names, widths[3]}, {t.address, widths[9]},
                            {notes, widths[10]}});
        }
        worksheet_freeze_panes(txs.get(), 1, 0);
        worksheet_autofilter(txs.get(), 0, 0, tr, 10);

        // The scatter of unit prices over time with its trendline, on a sheet of its
        // own so that it prints whole on one page: the exponential trendline is the
        // least squares of the logarithm, as the analysis's own.
        lxw_chartsheet* chart_sheet = workbook_add_chartsheet(wb.get(), CHART_SHEET);
        // The library returns null when it cannot add the sheet, for example for a name already
        // taken.
        if (!chart_sheet) throw std::runtime_error(std::string("Nie można dodać arkusza ") + CHART_SHEET);
        lxw_chart* chart = workbook_add_chart(wb.get(), LXW_CHART_SCATTER);
        // The ranges are left out here and set by the next two calls, which take row and column
        // numbers instead of formula texts.
        lxw_chart_series* series = chart_add_series(chart, nullptr, nullptr);
        chart_series_set_categories(series, TRANSACTIONS_SHEET, 1, 1, tr, 1);
        // Row 0 is the header, so 120 transactions give rows 1 to 120. Column 6 holds the price
        // before correction; the corrected one is in column 7.
        chart_series_set_values(series, TRANSACTIONS_SHEET, 1, 6, tr, 6);
        chart_series_set_name(series, "Cena jednostkowa [zł/m²]");
        // The last argument matters only to moving-average and polynomial trendlines, hence 0.
        chart_series_set_trendline(series, LXW_CHART_TRENDLINE_TYPE_EXP, 0);
        chart_series_set_trendline_name(series, "Trend (zmiana względna)");
        chart_title_set_name(chart, "Ceny jednostkowe w czasie");
        chart_axis_set_name(chart->x_axis, "Data transakcji");
        chart_axis_set_num_format(chart->x_axis, "yyyy-mm");
        chart_axis_set_name(chart->y_axis, "zł/m²");
        chart_axis_set_num_format(chart->y_axis, MONEY_FORMAT);
        chart_legend_set_position(chart, LXW_CHART_LEGEND_BOTTOM);
        check_lxw(chartsheet_set_chart(chart_sheet, chart));
        set_print_frame(chart_sheet, block);

        // Closing frees the workbook, so the smart pointer must give it up first; otherwise its
        // deleter would run on freed memory, also when check_lxw throws.
        lxw_workbook* raw = wb.release();
        check_lxw(workbook_close(raw));  // frees the workbook whatever it returns
    }
    // The library assembles the file only on closing, so the commit has to follow the block above.
    file.commit();
}

}  // namespace meridora::reports
