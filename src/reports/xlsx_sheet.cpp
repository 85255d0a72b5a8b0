/*
 * Holds the helpers that workbook writers share: turning library errors into exceptions, making
 * text fit for a cell, writing typed cells and listing an analysis request's filters. Text written
 * through Sheet passes xml_cell_text first, and results of the cell writes pass check_lxw, so a
 * refused cell stops the report instead of going missing.
 */
#include "reports/xlsx_sheet.hpp"

#include "core/text.hpp"
#include "market/code_labels.hpp"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace meridora::reports {

namespace {

std::string or_all(const std::string& v) {
    return v.empty() ? "wszystkie" : v;
}

// Codes become labels parted by commas; an empty list means no filter and reads "wszystkie".
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& s : items)
        out += (out.empty() ? "" : ", ") + market::code_label(s);
    return or_all(out);
}

std::string limit(const std::optional<double>& lo, const std::optional<double>& hi) {
    auto num = [](double v) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%g", v);
        return std::string(buf);
    };
    if (!lo && !hi) return "bez ograniczeń";
    // Limits of 50 and 100 give "od 50 do 100"; an upper limit alone gives "do 100".
    return (lo ? "od " + num(*lo) : std::string()) + (lo && hi ? " " : "") +
           (hi ? "do " + num(*hi) : std::string());
}

}  // namespace

void check_lxw(lxw_error err) {
    if (err != LXW_NO_ERROR) throw std::runtime_error(lxw_strerror(err));
}

constexpr size_t MAX_CELL_CHARS = 32767;

std::string xml_cell_text(std::string_view text) {
    std::string clean = sanitize_utf8(text);
    std::string out;
    out.reserve(clean.size());
    size_t pos = 0, chars = 0;
    // A spreadsheet cell holds at most 32 767 characters; a longer text (the
    // addresses of a deal of thousands of premises) is cut, not refused.
    while (pos < clean.size() && chars < MAX_CELL_CHARS) {
        // decode_utf8 moves `pos` past the character, so `start` to `pos` are its bytes, copied
        // unchanged.
        size_t start = pos;
        char32_t cp = decode_utf8(clean, pos);
        // Below 0x20 XML takes only tab, line feed and carriage return. A dropped character does
        // not use up the cell's limit.
        bool allowed = cp >= 0x20 ? (cp != 0xFFFE && cp != 0xFFFF) : (cp == '\t' || cp == '\n' || cp == '\r');
        if (allowed) {
            out.append(clean, start, pos - start);
            ++chars;
        }
    }
    return out;
}

Sheet::Sheet(lxw_workbook* wb, const char* name) : ws_(workbook_add_worksheet(wb, name)) {
    // libxlsxwriter returns null for a name it refuses, such as a duplicate or one that is too
    // long.
    if (!ws_) throw std::runtime_error(std::string("Nie można dodać arkusza ") + name);
}

void Sheet::text(lxw_row_t r, lxw_col_t c, std::string_view value, lxw_format* f) {
    check_lxw(worksheet_write_string(ws_, r, c, xml_cell_text(value).c_str(), f));
}

void Sheet::number(lxw_row_t r, lxw_col_t c, double value, lxw_format* f) {
    if (std::isfinite(value)) check_lxw(worksheet_write_number(ws_, r, c, value, f));
}

void Sheet::date(lxw_row_t r, lxw_col_t c, std::string_view ymd, lxw_format* f) {
    // Zeroed, so the time of day is midnight.
    lxw_datetime when{};
    // Fixed positions: "2024-03-15" has its year at 0, month at 5 and day at 8. Whatever follows
    // the day is ignored; a text too short to hold a day, or without digits there, throws.
    when.year = std::stoi(std::string(ymd.substr(0, 4)));
    when.month = std::stoi(std::string(ymd.substr(5, 2)));
    when.day = std::stoi(std::string(ymd.substr(8, 2)));
    check_lxw(worksheet_write_datetime(ws_, r, c, &when, f));
}

// Hands each filter to the callback at once, unset ones included, so a summary also shows what was
// not limited.
void request_lines(const market::AnalysisRequest& q,
                   const std::function<void(const std::string& label, const std::string& value)>& line) {
    line("Rynek", or_all(market::code_label(q.market)));
    line("Rodzaje transakcji", joined(q.kinds));
    line("Funkcje lokali", joined(q.functions));
    line("Tylko całe prawa (udział 1/1)", q.whole_only ? "tak" : "nie");
    line("Gmina (TERYT)", or_all(q.gmina));
    line("Powierzchnia [m2]", limit(q.area_min, q.area_max));
    line("Cena transakcji [zł]", limit(q.price_min, q.price_max));
    line("Bez wartości odstających (1,5·IQR)", q.no_outliers ? "tak" : "nie");
}

}  // namespace meridora::reports
