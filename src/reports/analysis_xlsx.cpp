#include "reports/analysis_xlsx.hpp"

#include "core/folders.hpp"
#include "core/text.hpp"
#include "reports/analysis_provenance.hpp"
#include "reports/replacing_file.hpp"
#include "reports/xlsx_sheet.hpp"

#include <xlsxwriter.h>

#include <cmath>
#include <memory>
#include <stdexcept>

namespace meridora::reports {

namespace {

constexpr const char* SUMMARY_SHEET = "Podsumowanie";
constexpr const char* PERIODS_SHEET = "Okresy";
constexpr const char* TRANSACTIONS_SHEET = "Transakcje";
constexpr const char* MONEY_FORMAT = "#,##0.00";

}  // namespace

void write_analysis_xlsx(const std::string& output_path, const market::AnalysisResult& r) {
    static const char* PERIOD_WORDS[] = {"miesiące", "kwartały", "lata"};
    ReplacingFile file(output_path);
    const std::string tmp = path_text(file.temp_path());
    {
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;  // the transactions sheet can be long
        const std::string tmpdir = path_text(file.temp_path().parent_path());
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
        lxw_format* percent = workbook_add_format(wb.get());
        format_set_num_format(percent, "0.00");
        lxw_format* ratio = workbook_add_format(wb.get());
        format_set_num_format(ratio, "0.0000");
        lxw_format* date = workbook_add_format(wb.get());
        format_set_num_format(date, "yyyy-mm-dd");
        lxw_format* wrap = workbook_add_format(wb.get());
        format_set_text_wrap(wrap);
        format_set_align(wrap, LXW_ALIGN_VERTICAL_TOP);

        // Summary: label and value, two columns.
        Sheet summary(wb.get(), SUMMARY_SHEET);
        worksheet_set_column(summary.get(), 0, 0, 34, nullptr);
        worksheet_set_column(summary.get(), 1, 1, 26, nullptr);
        lxw_row_t row = 0;
        summary.text(row, 0, "Parametr", header);
        summary.text(row, 1, "Wartość", header);
        auto line = [&](const std::string& label, const std::string& value) {
            ++row;
            summary.text(row, 0, label);
            summary.text(row, 1, value);
        };
        auto figure = [&](const std::string& label, std::optional<double> value, lxw_format* f) {
            ++row;
            summary.text(row, 0, label);
            if (value) summary.number(row, 1, *value, f);
        };
        const market::AnalysisRequest& q = r.request;
        for (const auto& [label, value] : source_lines(r))
            line(label, value);
        line("Grupa", q.group);
        line("Cena jednostkowa", r.unit_price_column);
        line("Zakres miesięcy", r.from_month + " - " + r.to_month);
        line("Okresy", PERIOD_WORDS[static_cast<int>(q.period)]);
        request_lines(q, line);
        line("Data wyceny", r.valuation_date);
        ++row;
        figure("Liczba transakcji", static_cast<double>(r.count), nullptr);
        figure("Pominięte: bez daty", static_cast<double>(r.excluded.no_date), nullptr);
        figure("Pominięte: odfiltrowane", static_cast<double>(r.excluded.filtered_out), nullptr);
        for (const auto& c : market::filter_causes(r.excluded.filtered_out_by))
            figure(std::string("Odfiltrowane: ") + c.label, static_cast<double>(c.count), nullptr);
        figure("Pominięte: bez ceny jednostkowej", static_cast<double>(r.excluded.no_unit_price), nullptr);
        figure("Pominięte: odstające", static_cast<double>(r.excluded.outliers), nullptr);
        for (const auto& c : market::date_rule_counts(r))
            figure(c.label, static_cast<double>(c.count), nullptr);
        figure("Działki z jednostką powierzchni z mapy", static_cast<double>(r.parcels_unit_from_map),
               nullptr);
        figure("Uszkodzona geometria (bez pola z mapy)", static_cast<double>(r.geometry_unreadable), nullptr);
        figure("Naprawiona geometria", static_cast<double>(r.geometry_repaired), nullptr);
        ++row;
        figure("Średnia [zł/m2]", r.unit_price.mean, money);
        figure("Mediana [zł/m2]", r.unit_price.median, money);
        figure("Kwartyl dolny [zł/m2]", r.unit_price.q1, money);
        figure("Kwartyl górny [zł/m2]", r.unit_price.q3, money);
        figure("Minimum [zł/m2]", r.unit_price.min, money);
        figure("Maksimum [zł/m2]", r.unit_price.max, money);
        figure("Odchylenie standardowe [zł/m2]", r.unit_price.std, money);
        ++row;
        for (const auto& n : trend_numbers(r, "Trend"))
            figure(n.label, n.value, n.kind == NumberLine::money ? money : n.kind == NumberLine::percent ? percent
                                     : n.kind == NumberLine::ratio ? ratio : nullptr);
        for (const auto& [label, value] : trend_lines(r, "Trend"))
            line(label, value);

        // Periods.
        Sheet periods(wb.get(), PERIODS_SHEET);
        const char* period_headers[] = {
            "Okres",           "Liczba transakcji",     "Średnia [zł/m2]",
            "Mediana [zł/m2]", "Kwartyl dolny [zł/m2]", "Kwartyl górny [zł/m2]",
            "Minimum [zł/m2]", "Maksimum [zł/m2]",      "Odchylenie standardowe [zł/m2]"};
        for (lxw_col_t c = 0; c < 9; ++c)
            periods.text(0, c, period_headers[c], header);
        worksheet_set_column(periods.get(), 0, 0, 12, nullptr);
        worksheet_set_column(periods.get(), 1, 8, 16, nullptr);
        lxw_row_t pr = 0;
        auto period_row = [&](const std::string& name, const market::Figures& f, lxw_format* label) {
            ++pr;
            periods.text(pr, 0, name, label);
            periods.number(pr, 1, static_cast<double>(f.n));
            lxw_col_t c = 2;
            for (double v : {f.mean, f.median, f.q1, f.q3, f.min, f.max})
                periods.number(pr, c++, v, money);
            if (f.std) periods.number(pr, c, *f.std, money);
        };
        for (const auto& p : r.periods)
            period_row(p.period, p.figures, nullptr);
        worksheet_autofilter(periods.get(), 0, 0, pr, 8);
        period_row("Razem", r.unit_price, bold);
        worksheet_freeze_panes(periods.get(), 1, 0);

        // Transactions.
        Sheet txs(wb.get(), TRANSACTIONS_SHEET);
        const std::string headers[] = {"Numer transakcji",
                                       "Data transakcji",
                                       "Nazwa gminy",
                                       "Nazwa obrębu",
                                       "Cena transakcji brutto [zł]",
                                       "Powierzchnia [m2]",
                                       r.unit_price_column,
                                       "Cena 1m2 skorygowana na datę wyceny [zł]",
                                       "Skorygowana trendem",
                                       "Adres"};
        for (lxw_col_t c = 0; c < 10; ++c)
            txs.text(0, c, headers[c], header);
        const double widths[] = {40, 14, 22, 22, 18, 14, 18, 22, 12, 40};
        for (lxw_col_t c = 0; c < 10; ++c)
            worksheet_set_column(txs.get(), c, c, widths[c], nullptr);
        lxw_row_t tr = 0;
        for (const auto& t : r.transactions) {
            ++tr;
            txs.text(tr, 0, t.txid);
            txs.date(tr, 1, t.date, date);
            txs.text(tr, 2, t.gmina_names, wrap);
            txs.text(tr, 3, t.obreb_names, wrap);
            txs.number(tr, 4, t.price, money);
            txs.number(tr, 5, t.area, money);
            txs.number(tr, 6, t.unit_price, money);
            txs.number(tr, 7, t.corrected_unit_price, money);
            txs.text(tr, 8, t.corrected ? "tak" : "nie");
            txs.text(tr, 9, t.address, wrap);
        }
        worksheet_freeze_panes(txs.get(), 1, 0);
        worksheet_autofilter(txs.get(), 0, 0, tr, 9);

        // The scatter of unit prices over time with its trendline, on the summary: the
        // exponential one is the least squares of the logarithm, as the analysis's own.
        lxw_chart* chart = workbook_add_chart(wb.get(), LXW_CHART_SCATTER);
        lxw_chart_series* series = chart_add_series(chart, nullptr, nullptr);
        chart_series_set_categories(series, TRANSACTIONS_SHEET, 1, 1, tr, 1);
        chart_series_set_values(series, TRANSACTIONS_SHEET, 1, 6, tr, 6);
        chart_series_set_name(series, "Cena 1 m2 [zł]");
        chart_series_set_trendline(series, LXW_CHART_TRENDLINE_TYPE_EXP, 0);
        chart_series_set_trendline_name(series, "Trend (zmiana względna)");
        chart_title_set_name(chart, "Ceny jednostkowe w czasie");
        chart_axis_set_name(chart->x_axis, "Data transakcji");
        chart_axis_set_num_format(chart->x_axis, "yyyy-mm");
        chart_axis_set_name(chart->y_axis, "zł/m2");
        chart_axis_set_num_format(chart->y_axis, MONEY_FORMAT);
        chart_legend_set_position(chart, LXW_CHART_LEGEND_BOTTOM);
        lxw_chart_options placement{};
        placement.x_scale = 1.6;
        placement.y_scale = 1.6;
        check_lxw(worksheet_insert_chart_opt(summary.get(), 1, 3, chart, &placement));

        lxw_workbook* raw = wb.release();
        check_lxw(workbook_close(raw));  // frees the workbook whatever it returns
    }
    file.commit();
}

}  // namespace meridora::reports
