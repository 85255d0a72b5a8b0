/*
 * Gathers what identifies a report into a TitleBlock and renders it in three forms: worksheet
 * rows, PDF paragraphs, and the running header and footer of printed sheets. title_block_lines
 * fixes the labels and their order for the first two, so a line added there reaches both. Row
 * heights are estimated by counting wrapped lines. Errors that libxlsxwriter returns go through
 * check_lxw and become exceptions.
 */
#include "reports/report_frame.hpp"

#include "core/format.hpp"
#include "core/split.hpp"
#include "core/text.hpp"
#include "reports/analysis_provenance.hpp"
#include "reports/palette.hpp"
#include "reports/pdf_report.hpp"
#include "reports/xlsx_sheet.hpp"

#include <algorithm>

namespace meridora::reports {

namespace {

constexpr std::uint8_t PAPER_A4 = 9;
// Each part of the page header is cut to this many characters, so the whole
// stays within the 255 a header may hold.
constexpr std::size_t HEADER_PART_CHARS = 70;

// A text for the page header: "&" doubled (a lone one starts a code), line
// breaks as spaces, cut to HEADER_PART_CHARS characters as written.
std::string header_part(const std::string& text) {
    // Cleaned first, because the byte test below counts characters correctly only in valid UTF-8.
    const std::string clean = xml_cell_text(text);
    std::string out;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < clean.size(); ++i) {
        char c = clean[i];
        // A byte of the form 10xxxxxx continues a character, so the cut can fall only where a new
        // one starts.
        const bool starts = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        if (starts) {
            // An "&" counts as the two characters it is written as: with 69 counted, another one
            // makes 71 and the text ends before it, so a pair is not split.
            chars += c == '&' ? 2 : 1;
            if (chars > HEADER_PART_CHARS) break;
        }
        if (c == '\n' || c == '\r') c = ' ';
        out += c;
        if (c == '&') out += '&';
    }
    return out;
}

// Characters of UTF-8 text: the bytes that start one.
std::size_t letters(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

TitleBlock title_block(std::string title, const market::AnalysisResult& r, const ReportContext& context) {
    TitleBlock b;
    b.title = std::move(title);
    // The path matters only when the context names no county; the path recorded in the analysis
    // goes before the requested one.
    const std::string& path = r.source.path.empty() ? r.request.input_path : r.source.path;
    b.county = sanitize_utf8(!context.source_name.empty() ? context.source_name
                             : path.empty()               ? std::string()
                                                          : derive_county_prefix(path));
    b.package = sanitize_utf8(r.source.file);
    for (auto& [label, value] : source_lines(r))
        b.source.emplace_back(label, sanitize_utf8(value));
    b.made = generated_time_text(context.clock);
    return b;
}

std::vector<std::pair<std::string, std::string>> title_block_lines(const TitleBlock& b) {
    // An unknown county is spelled out here, while print_header_text leaves its part out.
    std::vector<std::pair<std::string, std::string>> lines = {{"Powiat", b.county.empty() ? "nieustalony" : b.county}};
    lines.insert(lines.end(), b.source.begin(), b.source.end());
    lines.emplace_back("Data wygenerowania", b.made);
    return lines;
}

std::string grouped_amount(double value) {
    return grouped_decimal(value, 2);
}

lxw_row_t write_title_block(lxw_worksheet* ws, lxw_row_t row, const TitleBlock& b, lxw_format* title_format,
                            lxw_format* label_format) {
    check_lxw(worksheet_write_string(ws, row, 0, xml_cell_text(b.title).c_str(), title_format));
    check_lxw(worksheet_set_row(ws, row, 22, nullptr));
    for (const auto& [label, value] : title_block_lines(b)) {
        ++row;
        check_lxw(worksheet_write_string(ws, row, 0, xml_cell_text(label).c_str(), label_format));
        check_lxw(worksheet_write_string(ws, row, 1, xml_cell_text(value).c_str(), nullptr));
    }
    // With the title on row 0 and five lines below it, the last line is on row 5 and the result is
    // 7, leaving row 6 blank.
    return row + 2;
}

int wrapped_lines(std::string_view text, double width, double letter_width) {
    // Words are not split; a word longer than the column takes a line of its own.
    int lines = 1;
    double used = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = std::min(text.find_first_of(" \n", pos), text.size());
        const double word = static_cast<double>(letters(text.substr(pos, end - pos))) * letter_width;
        // One unit of the width is held back as a margin. At width 10, "aaaa bbbb" measures 9 and
        // stays on one line, while "aaaa bbbbb" measures 10 and takes two. The `used > 0` test
        // keeps an overlong first word from opening an empty line above itself.
        if (used > 0 && used + 1 + word > width - 1) {
            ++lines;
            used = word;
        } else {
            used += (used > 0 ? 1 : 0) + word;
        }
        if (end < text.size() && text[end] == '\n') {
            // A break counts even at the end of the text: "a\n" takes two lines.
            ++lines;
            used = 0;
        }
        pos = end + 1;
    }
    return lines;
}

namespace {

constexpr double LINE_POINTS = 15;
// Bold letters run a little wider than the column's unit.
constexpr double BOLD_LETTER = 1.15;

int most_lines(const std::vector<WrappedCell>& cells, double letter_width) {
    // Starting at one gives a row without cells the height of a single line.
    int lines = 1;
    for (const auto& c : cells)
        lines = std::max(lines, wrapped_lines(c.text, c.width, letter_width));
    return lines;
}

}  // namespace

void set_header_row_height(lxw_worksheet* ws, lxw_row_t row, const std::vector<WrappedCell>& cells) {
    // Two bold five-letter words measure 5.75 + 1 + 5.75 = 12.5, so in a column 13 wide they take
    // two lines and the row becomes 30 points high.
    check_lxw(worksheet_set_row(ws, row, LINE_POINTS * most_lines(cells, BOLD_LETTER), nullptr));
}

void fit_row_height(lxw_worksheet* ws, lxw_row_t row, const std::vector<WrappedCell>& cells) {
    if (const int lines = most_lines(cells, 1.0); lines > 1)
        check_lxw(worksheet_set_row(ws, row, LINE_POINTS * lines, nullptr));
}

std::string print_header_text(const TitleBlock& b) {
    // Three parts of at most 70 characters and three two-character codes make 216, within the
    // limit of 255.
    std::string h = "&L" + header_part(b.title);
    if (!b.county.empty()) h += "&C" + header_part(b.county);
    if (!b.package.empty()) h += "&R" + header_part(b.package);
    return h;
}

std::string print_footer_text(const TitleBlock& b) {
    return "&LWygenerowano " + header_part(b.made) + "&RStrona &P z &N";
}

void set_print_frame(lxw_worksheet* ws, const TitleBlock& b, std::optional<std::pair<lxw_row_t, lxw_row_t>> repeat) {
    worksheet_set_landscape(ws);
    worksheet_set_paper(ws, PAPER_A4);
    worksheet_fit_to_pages(ws, 1, 0);  // one page wide, as many down as it takes
    if (repeat) check_lxw(worksheet_repeat_rows(ws, repeat->first, repeat->second));
    check_lxw(worksheet_set_header(ws, print_header_text(b).c_str()));
    check_lxw(worksheet_set_footer(ws, print_footer_text(b).c_str()));
}

void set_print_frame(lxw_chartsheet* cs, const TitleBlock& b) {
    chartsheet_set_landscape(cs);
    chartsheet_set_paper(cs, PAPER_A4);
    check_lxw(chartsheet_set_header(cs, print_header_text(b).c_str()));
    check_lxw(chartsheet_set_footer(cs, print_footer_text(b).c_str()));
}

void add_title_block(pdf::Document& doc, const TitleBlock& b, const PdfFonts& f) {
    const pdf::TextStyle title{f.bold_face, 20, 22, pdf::rgb(style::PRIMARY), 0, 8, true};
    const pdf::TextStyle line{f.regular_face, 9, 12, pdf::rgb(style::TEXT), 3, 0, false};
    doc.paragraph(b.title, title);
    for (const auto& [label, value] : title_block_lines(b))
        doc.paragraph(label + ": " + value, line);
}

}  // namespace meridora::reports
