/*
 * Writes a workbook of two sheets through libxlsxwriter into the temporary path of a
 * ReplacingFile, which is committed after the workbook has closed without an error. Cell formats
 * are made first and shared by both sheets. The summary is filled from the top by small lambdas
 * that move one shared row counter. The table is built from parallel lists of headers and widths,
 * and its row index doubles as the comparable's number.
 */
#include "reports/comparables_xlsx.hpp"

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

// Excel limits a sheet's name to 31 characters and wants the names within a workbook to differ.
constexpr const char* SUMMARY_SHEET = "Podsumowanie";
constexpr const char* TABLE_SHEET = "Porównywalne";
constexpr const char* TITLE = "Transakcje porównywalne";
constexpr const char* MONEY_FORMAT = "#,##0.00";

}  // namespace

// Throws when the workbook cannot be created. An exception on the way out skips the commit at the
// end.
void write_comparables_xlsx(const std::string& output_path, const market::ComparablesResult& r,
                            const ReportContext& context) {
    const market::AnalysisResult& a = r.county;
    ReplacingFile file(output_path);
    const std::string tmp = path_text(file.temp_path());
    {
        lxw_workbook_options options{};
        // Puts the library's own temporary files in the directory of the temporary workbook. The
        // string is declared before the workbook, so the pointer taken from it stays valid while
        // the workbook exists.
        const std::string tmpdir = path_text(file.temp_path().parent_path());
        options.tmpdir = const_cast<char*>(tmpdir.c_str());
        // Until the release near the end, an exception in this block leaves the workbook to its
        // deleter.
        std::unique_ptr<lxw_workbook, WorkbookDeleter> wb(workbook_new_opt(tmp.c_str(), &options));
        if (!wb) throw std::runtime_error("Nie można utworzyć skoroszytu " + output_path);
        // Formats belong to the workbook and are freed with it, so these plain pointers must not
        // be deleted or used after the close.
        lxw_format* header = workbook_add_format(wb.get());
        format_set_bold(header);
        format_set_text_wrap(header);
        format_set_align(header, LXW_ALIGN_VERTICAL_TOP);
        lxw_format* money = workbook_add_format(wb.get());
        format_set_num_format(money, MONEY_FORMAT);
        format_set_align(money, LXW_ALIGN_VERTICAL_TOP);
        lxw_format* metres = workbook_add_format(wb.get());
        format_set_num_format(metres, "0.0");
        format_set_align(metres, LXW_ALIGN_VERTICAL_TOP);
        lxw_format* ratio = workbook_add_format(wb.get());
        format_set_num_format(ratio, "0.0000");
        lxw_format* percent = workbook_add_format(wb.get());
        // There is no percent sign in the format on purpose of display: Excel would multiply the
        // value by 100, whereas here 3.25 is shown as 3.25.
        format_set_num_format(percent, "0.00");
        lxw_format* date = workbook_add_format(wb.get());
        format_set_num_format(date, "yyyy-mm-dd");
        format_set_align(date, LXW_ALIGN_VERTICAL_TOP);
        lxw_format* title = workbook_add_format(wb.get());
        format_set_bold(title);
        format_set_font_size(title, 14);
        lxw_format* bold = workbook_add_format(wb.get());
        format_set_bold(bold);
        const TitleBlock block = title_block(TITLE, a, context);
        lxw_format* wrap = workbook_add_format(wb.get());
        format_set_text_wrap(wrap);
        format_set_align(wrap, LXW_ALIGN_VERTICAL_TOP);
        // Every table cell reads from the top of its row, as the wrapped ones do.
        lxw_format* top = workbook_add_format(wb.get());
        format_set_align(top, LXW_ALIGN_VERTICAL_TOP);

        Sheet summary(wb.get(), SUMMARY_SHEET);
        worksheet_set_column(summary.get(), 0, 0, 40, nullptr);
        worksheet_set_column(summary.get(), 1, 1, 48, nullptr);
        set_print_frame(summary.get(), block);
        // From here on `row` is the last row written. The lambdas below advance it before writing,
        // so a bare `++row` between groups leaves one empty line.
        lxw_row_t row = write_title_block(summary.get(), 0, block, title, bold);
        summary.text(row, 0, "Parametr", header);
        summary.text(row, 1, "Wartość", header);
        auto line = [&](const std::string& label, const std::string& value) {
            ++row;
            summary.text(row, 0, label);
            summary.text(row, 1, value);
        };
        // A missing value keeps its label and leaves the cell empty, which a reader can tell from
        // a zero.
        auto figure = [&](const std::string& label, std::optional<double> value, lxw_format* f) {
            ++row;
            summary.text(row, 0, label);
            if (value) summary.number(row, 1, *value, f);
        };
        const market::AnalysisRequest& q = a.request;
        line("Grupa", q.group);
        line("Cena jednostkowa", a.unit_price_column);
        line("Położenie", r.subject.description);
        figure("X (EPSG:2180, wschód) [m]", r.subject.point.x, metres);
        figure("Y (EPSG:2180, północ) [m]", r.subject.point.y, metres);
        figure("Promień [m]", r.radius, metres);
        line("Zakres miesięcy", a.from_month + " - " + a.to_month);
        // Takes the lambda as a callback, so the rows it adds move the same counter.
        request_lines(q, line);
        line("Data wyceny", shown_date(a.valuation_date));
        ++row;
        figure("Transakcje zbioru powiatu", static_cast<double>(a.count), nullptr);
        figure("Pominięte: bez daty", static_cast<double>(a.excluded.no_date), nullptr);
        figure("Pominięte: odfiltrowane", static_cast<double>(a.excluded.filtered_out), nullptr);
        for (const auto& c : market::filter_causes(a.excluded.filtered_out_by))
            figure(std::string("Odfiltrowane: ") + c.label, static_cast<double>(c.count), nullptr);
        figure("Pominięte: bez ceny jednostkowej", static_cast<double>(a.excluded.no_unit_price), nullptr);
        figure("Pominięte: odstające", static_cast<double>(a.excluded.outliers), nullptr);
        figure("Pominięte: bez geometrii", static_cast<double>(r.no_geometry), nullptr);
        figure("Uszkodzona geometria", static_cast<double>(r.unreadable_geometry), nullptr);
        figure("Naprawiona geometria", static_cast<double>(r.repaired_geometry), nullptr);
        for (const auto& c : market::date_rule_counts(a))
            figure(c.label, static_cast<double>(c.count), nullptr);
        ++row;
        // The trend's numbers go in as numeric cells, with the format chosen by kind; a kind other
        // than money, percent and ratio gets the default format. The textual lines follow
        // separately.
        for (const auto& n : trend_numbers(a, "Trend powiatu"))
            figure(n.label, n.value, n.kind == NumberLine::money ? money : n.kind == NumberLine::percent ? percent
                                     : n.kind == NumberLine::ratio ? ratio : nullptr);
        for (const auto& [label, value] : trend_lines(a, "Trend powiatu"))
            line(label, value);
        if (!r.own_left_out.empty()) line("Transakcje samej nieruchomości", market::own_left_out_text(r.own_left_out));
        ++row;
        figure("Transakcje porównywalne", static_cast<double>(r.comparables.size()), nullptr);
        figure("Uwzględnione w cenach", static_cast<double>(market::ticked_count(r)), nullptr);
        // One row for each comparable left out by hand, with its number in the label and the
        // reason beside it.
        for (const auto& e : market::hand_exclusions(r))
            line("Pominięta przez rzeczoznawcę: " + e.txid, e.reason);
        // Without price figures the six rows are left out altogether, not written empty.
        if (const auto& f = r.unit_price) {
            figure("Mediana [zł/m²]", f->median, money);
            figure("Kwartyl dolny [zł/m²]", f->q1, money);
            figure("Kwartyl górny [zł/m²]", f->q3, money);
            figure("Średnia [zł/m²]", f->mean, money);
            figure("Minimum [zł/m²]", f->min, money);
            figure("Maksimum [zł/m²]", f->max, money);
        }

        Sheet table(wb.get(), TABLE_SHEET);
        std::vector<std::string> headers = {"Lp.",
                                       "Odległość [m]",
                                       "Numer transakcji",
                                       "Data transakcji",
                                       "Grupa",
                                       "Nazwa gminy",
                                       "Nazwa obrębu",
                                       "Adres",
                                       "Cena transakcji brutto [zł]",
                                       "Powierzchnia [m2]",
                                       a.unit_price_column,
                                       "Cena skorygowana na datę wyceny [zł/m²]",
                                       "Skorygowana trendem"};
        // Runs parallel to `headers`: 13 fixed columns, then the features, then the last two. A
        // new fixed column needs an entry in both lists, a cell in the loop below, and a higher
        // starting column for the features.
        std::vector<double> widths = {6, 12, 40, 14, 20, 22, 22, 36, 18, 14, 18, 22, 12};
        for (const auto& f : market::FEATURE_COLUMNS) {
            headers.push_back(f.header);
            widths.push_back(16);
        }
        headers.insert(headers.end(), {"Uwzględniona", "Powód pominięcia"});
        widths.insert(widths.end(), {14, 28});
        const auto columns = static_cast<lxw_col_t>(headers.size());
        for (lxw_col_t c = 0; c < columns; ++c) {
            table.text(0, c, headers[c], header);
            worksheet_set_column(table.get(), c, c, widths[c], nullptr);
        }
        set_header_row_height(table.get(), 0, headers, widths);
        set_print_frame(table.get(), block, std::pair{lxw_row_t{0}, lxw_row_t{0}});
        // Row 0 holds the headers, and the counter moves before each comparable is written. The
        // first one therefore lands in row 1 with the number 1, and after the loop `tr` is the
        // last row used.
        lxw_row_t tr = 0;
        for (const auto& c : r.comparables) {
            ++tr;
            table.number(tr, 0, static_cast<double>(tr), top);
            table.number(tr, 1, c.distance, metres);
            table.text(tr, 2, c.txid, top);
            table.date(tr, 3, c.date, date);
            table.text(tr, 4, c.group, top);
            table.text(tr, 5, c.gmina, wrap);
            table.text(tr, 6, c.obreb, wrap);
            table.text(tr, 7, c.address, wrap);
            // The height is worked out from the same widths that the columns were given; indexes
            // 5, 6 and 7 have to match the columns of the three texts written just above.
            fit_row_height(table.get(), tr, {{c.gmina, widths[5]}, {c.obreb, widths[6]}, {c.address, widths[7]}});
            table.number(tr, 8, c.price, money);
            table.number(tr, 9, c.area, money);
            table.number(tr, 10, c.unit_price, money);
            table.number(tr, 11, c.corrected_unit_price, money);
            table.text(tr, 12, c.corrected ? "tak" : "nie");
            // The first column after the fixed ones 0 to 12. From here the position is counted
            // along, so the last two columns move by themselves when a feature is added.
            lxw_col_t col = 13;
            for (const auto& f : market::FEATURE_COLUMNS)
                table.text(tr, col++, c.features.*f.field, wrap);
            table.text(tr, col++, market::ticked_text(c));
            table.text(tr, col++, c.reason, wrap);
        }
        worksheet_freeze_panes(table.get(), 1, 0);
        // Covers the header and the rows written: two comparables give rows 0 to 2, and none gives
        // the header row alone.
        worksheet_autofilter(table.get(), 0, 0, tr, columns - 1);

        // Ownership is given up before the close. Otherwise the deleter would run at the end of
        // the block on a workbook already freed.
        lxw_workbook* raw = wb.release();
        check_lxw(workbook_close(raw));  // frees the workbook whatever it returns
    }
    // Stands after the block because the temporary file is complete once the workbook has been
    // closed.
    file.commit();
}

}  // namespace meridora::reports
