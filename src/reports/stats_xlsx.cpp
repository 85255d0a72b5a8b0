#include "reports/stats_xlsx.hpp"

#include "core/format.hpp"
#include "core/folders.hpp"
#include "core/groups.hpp"
#include "core/text.hpp"
#include "reports/pdf_report.hpp"
#include "reports/replacing_file.hpp"
#include "reports/report_frame.hpp"
#include "reports/xlsx_sheet.hpp"

#include <xlsxwriter.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <stdexcept>

namespace meridora::reports {

namespace {

// The first 31 characters (not bytes) of a label: the longest sheet name allowed.
std::string sheet_name(std::string_view label) {
    return std::string(utf8_prefix(label, 31));
}

class GroupSheet {
public:
    GroupSheet(lxw_workbook* wb, const std::string& name, const TitleBlock& frame)
        : ws_(workbook_add_worksheet(wb, name.c_str())) {
        if (!ws_) throw std::runtime_error("Nie można dodać arkusza " + name);
        set_print_frame(ws_, frame);
    }
    void text(lxw_row_t r, lxw_col_t c, std::string_view value) {
        std::string clean = xml_cell_text(value);
        check_lxw(worksheet_write_string(ws_, r, c, clean.c_str(), nullptr));
    }
    void count(lxw_row_t r, lxw_col_t c, std::int64_t value) {
        check_lxw(worksheet_write_number(ws_, r, c, static_cast<double>(value), nullptr));
    }
    // A price that is not a finite number would make the file unreadable; the cell stays empty.
    // Written to the grosz, so the figures add up as an accountant checks them.
    void price(lxw_row_t r, lxw_col_t c, double value) {
        if (std::isfinite(value)) check_lxw(worksheet_write_number(ws_, r, c, round_to_grosz(value), nullptr));
    }

    // Column widths in characters from the first column on, so that a printed page shows whole texts.
    void widths(std::initializer_list<double> w) {
        lxw_col_t c = 0;
        for (double width : w) {
            check_lxw(worksheet_set_column(ws_, c, c, width, nullptr));
            ++c;
        }
    }

private:
    lxw_worksheet* ws_;
};

constexpr const char* STATS_TITLE = "Statystyki podziału pakietu";
constexpr const char* LABEL_COUNT = "Liczba transakcji";
constexpr const char* LABEL_SUM = "Łączna cena transakcji";

// A header row and one row per period (its text, count and price); returns the last row written.
template <class Row>
lxw_row_t write_table(GroupSheet& sh, lxw_row_t r, const char* first_header, const std::vector<Row>& rows,
                      std::string Row::*period) {
    sh.text(r, 0, first_header);
    sh.text(r, 1, LABEL_COUNT);
    sh.text(r, 2, LABEL_SUM);
    for (const auto& row : rows) {
        ++r;
        sh.text(r, 0, row.*period);
        sh.count(r, 1, row.count);
        sh.price(r, 2, row.sum_price);
    }
    return r;
}

void write_group_sheet(GroupSheet& sh, const SplitOutput& o) {
    const StatsRecord& s = o.stats;
    sh.text(0, 0, "Grupa");
    sh.text(0, 1, group_label(o.group_key));
    sh.text(1, 0, "Plik");
    sh.text(1, 1, o.path);
    sh.text(2, 0, "Okres transakcji");
    sh.text(2, 1, s.period_text);
    sh.text(3, 0, "Liczba transakcji");
    sh.count(3, 1, s.transaction_count);
    sh.text(4, 0, "Suma cen transakcji");
    sh.price(4, 1, s.total_price);
    // Row 7 on: the years, an empty row, the months.
    lxw_row_t r = write_table(sh, 6, "Rok", s.yearly_rows, &YearlyRow::year);
    write_table(sh, r + 2, "Miesiąc", s.monthly_rows, &MonthlyRow::month);
}

}  // namespace

void write_stats_xlsx(const std::string& output_path, const std::vector<SplitOutput>& outputs) {
    ReplacingFile file(output_path);
    std::string tmp = path_text(file.temp_path());
    {
        std::unique_ptr<lxw_workbook, WorkbookDeleter> wb(workbook_new(tmp.c_str()));
        if (!wb) throw std::runtime_error("Nie można utworzyć skoroszytu " + output_path);

        // Printed as the other reports are.
        TitleBlock frame;
        frame.title = STATS_TITLE;
        frame.made = generated_time_text({});
        GroupSheet summary(wb.get(), "Podsumowanie", frame);
        const char* headers[] = {"Grupa", "Plik", "Okres transakcji", "Liczba transakcji", "Suma cen transakcji"};
        for (lxw_col_t c = 0; c < 5; ++c) summary.text(0, c, headers[c]);
        summary.widths({28, 60, 24, 18, 22});
        lxw_row_t r = 0;
        for (const auto& o : outputs) {
            ++r;
            summary.text(r, 0, group_label(o.group_key));
            summary.text(r, 1, o.path);
            summary.text(r, 2, o.stats.period_text);
            summary.count(r, 3, o.stats.transaction_count);
            summary.price(r, 4, o.stats.total_price);
        }
        for (const auto& o : outputs) {
            GroupSheet sheet(wb.get(), sheet_name(group_label(o.group_key)), frame);
            write_group_sheet(sheet, o);
            sheet.widths({20, 60, 24});
        }
        lxw_workbook* raw = wb.release();
        // Frees the workbook whatever it returns.
        if (lxw_error err = workbook_close(raw); err != LXW_NO_ERROR)
            throw std::runtime_error("Nie można zapisać skoroszytu " + output_path + " (" + lxw_strerror(err) + ")");
    }
    file.commit();
}

}  // namespace meridora::reports
