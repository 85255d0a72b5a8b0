#pragma once
// The frame every workbook and PDF report shares: the title block (what,
// which county, which package and of when, when made) and the page set-up
// of the printed workbook (landscape A4, one page wide, header rows on every
// page, a running header and page numbers).

#include "market/analysis.hpp"
#include "reports/pdf_flow.hpp"

#include <xlsxwriter.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace meridora::reports {

// What a caller tells a report about where it comes from.
struct ReportContext {
    std::string source_name;         // the county; empty: named from the package's file name
    std::function<std::tm()> clock;  // local time of generation; unset: the local clock
};

struct TitleBlock {
    std::string title;    // what the report is
    std::string county;
    std::string package;  // the source file's name, for the page header
    // The source package (name, size, modification time) and when the analysis was made.
    std::vector<std::pair<std::string, std::string>> source;
    std::string made;  // when the file was written, "YYYY-MM-DD HH:MM"
};
// The block of `result`'s analysis; the county named from the source when the context names none.
TitleBlock title_block(std::string title, const market::AnalysisResult& result, const ReportContext& context);

// The block below its title as label and value, in the order every report shows them.
std::vector<std::pair<std::string, std::string>> title_block_lines(const TitleBlock& block);

// An amount with two decimals, thousands grouped, no unit: "10 100,00" (the report tables).
std::string grouped_amount(double value);

// --- Workbooks ---

// Writes the title and its lines from `first_row`; returns the first row after a blank one.
lxw_row_t write_title_block(lxw_worksheet* ws, lxw_row_t first_row, const TitleBlock& block,
                            lxw_format* title_format, lxw_format* label_format);

// Lines `text` takes wrapped in a column `width` characters wide, its own line breaks kept;
// `letter_width` is a letter's width in the column's unit.
int wrapped_lines(std::string_view text, double width, double letter_width = 1.0);

// A cell's text and its column's width (characters), for sizing the row it stands in:
// the spreadsheet grows no row of wrapped text by itself, so a printed row would cut it.
struct WrappedCell {
    std::string_view text;
    double width = 0;
};
// A row of bold headers as tall as its most wrapped header.
void set_header_row_height(lxw_worksheet* ws, lxw_row_t row, const std::vector<WrappedCell>& cells);
template <std::size_t N, class Text>
void set_header_row_height(lxw_worksheet* ws, lxw_row_t row, const Text (&texts)[N], const double (&widths)[N]) {
    std::vector<WrappedCell> cells;
    for (std::size_t i = 0; i < N; ++i)
        cells.push_back({texts[i], widths[i]});
    set_header_row_height(ws, row, cells);
}
template <class Text>
void set_header_row_height(lxw_worksheet* ws, lxw_row_t row, const std::vector<Text>& texts,
                           const std::vector<double>& widths) {
    std::vector<WrappedCell> cells;
    for (std::size_t i = 0; i < texts.size() && i < widths.size(); ++i)
        cells.push_back({texts[i], widths[i]});
    set_header_row_height(ws, row, cells);
}
// A body row grown to its most wrapped cell; a row of one line keeps the default height.
void fit_row_height(lxw_worksheet* ws, lxw_row_t row, const std::vector<WrappedCell>& cells);

// Landscape A4 fitted to one page wide, rows `repeat_first`..`repeat_last` on
// every printed page (none when `repeat_first` is unset), the title, county
// and package in the page header and "Strona N z M" in the footer.
void set_print_frame(lxw_worksheet* ws, const TitleBlock& block,
                     std::optional<std::pair<lxw_row_t, lxw_row_t>> repeat_rows = std::nullopt);
// The same page set-up for a sheet that holds only a chart: the chart fills one landscape page.
void set_print_frame(lxw_chartsheet* cs, const TitleBlock& block);

// The page header and footer texts the set-up uses (libxlsxwriter's "&L…&C…&R…" codes).
std::string print_header_text(const TitleBlock& block);
std::string print_footer_text(const TitleBlock& block);

// --- PDF ---

struct PdfFonts;
// The title and its lines at the top of a report's first page.
void add_title_block(pdf::Document& doc, const TitleBlock& block, const PdfFonts& fonts);

}  // namespace meridora::reports
