#pragma once
// The statistics report as an A4 PDF: summary, years of the three groups and
// one section per group with its yearly table and two monthly charts.

#include "core/split.hpp"
#include "core/stats.hpp"
#include "reports/charts.hpp"
#include "reports/pdf_flow.hpp"

#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace meridora::reports {

// The report fonts: the names they are registered under (`regular` and
// `bold` are the PDF_FONT and PDF_FONT_BOLD of the report) and the faces
// pango draws them with.
struct PdfFonts {
    std::string regular = "Helvetica";
    std::string bold = "Helvetica-Bold";
    std::string regular_file, bold_file;  // empty for the standard fonts
    pdf::Face regular_face{"Helvetica", false};
    pdf::Face bold_face{"Helvetica", true};
};

// Picks a TrueType font with every Polish letter: the usual Windows and macOS
// files where they exist, otherwise one that fontconfig knows (DejaVu Sans
// first); on Windows the first of Arial, DejaVu Sans, Segoe UI and Tahoma
// that the system has with Central European characters. The choice is made once and kept; calling again changes nothing.
void register_pdf_fonts();
PdfFonts pdf_fonts();

// A monthly bar chart of 180 × 75 mm for the report flow, of `value`;
// `bar_color` is "#RRGGBB".
struct PdfChart {
    double width = 0, height = 0;  // points
    pdf::DrawFn draw;
};
PdfChart create_pdf_chart(const std::vector<MonthlyRow>& rows, ChartValue value, std::string title,
                          std::string_view bar_color);

// What the report says about where its figures come from.
struct PdfReportContext {
    std::string source_name;  // the county or the source file, shown in the running footer
    std::string from_month;   // the month range shown (YYYY-MM; empty: open)
    std::string to_month;
    std::function<std::tm()> clock;  // local time of generation; unset: the local clock
};

// The running footer of the reports: `footer_left` (source and range) and "Strona N z M".
void set_report_footer(pdf::Document& doc, const pdf::Face& face, const std::string& footer_left);

// "YYYY-MM-DD HH:MM" of `clock`, or of the local clock when it is unset: when a report was made.
std::string generated_time_text(const std::function<std::tm()>& clock);

// The tables of the market reports (analysis, comparables): small type, a tinted header, banded rows.
pdf::TableStyle market_table_style(const PdfFonts& f);

// The report's bytes.
std::string stats_pdf_bytes(const std::vector<SplitOutput>& outputs, const PdfReportContext& context);

// Writes the report of `outputs` (in group order, already narrowed to the
// month range shown) to `output_path`, replacing any file there only once complete.
void write_stats_pdf(const std::string& output_path, const std::vector<SplitOutput>& outputs,
                     const PdfReportContext& context);

}  // namespace meridora::reports
