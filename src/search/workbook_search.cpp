/*
 * Searches the .xlsx files of a folder, either for an identifier in the cells or for transactions
 * matching date, price and area. search_workbooks validates the request, lists and narrows the
 * files, then lets several threads run one shared, read-only Searcher over them. Each file yields
 * a FileOutcome in its own slot, and the slots are merged after the threads are joined. Identifier
 * searches first try to rule a sheet out from its raw XML, because reading rows costs more; that
 * shortcut must give way whenever the raw bytes could hide a match.
 */
#include "search/workbook_search.hpp"

#include "core/folders.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "search/xlsx_reader.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

namespace fs = std::filesystem;

namespace meridora::search {

namespace {

// Thrown inside a file's search when a stop was requested.
struct Stopped {};

char32_t fold_code_point(char32_t cp) {
    if (cp >= 'A' && cp <= 'Z') return cp + 32;
    // Ó (0xD3) becomes ó (0xF3). 0xD7 is the multiplication sign, which stands among the capitals
    // but has no small form.
    if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 32;
    // Latin Extended-A pairs capital and small letters on even/odd code
    // points, with two runs shifted by one (0x139-0x148 and 0x179-0x17E).
    if (cp >= 0x100 && cp <= 0x137 && !(cp & 1)) return cp + 1;
    // In this run the capitals are odd: Ł (0x141) becomes ł (0x142).
    if (cp >= 0x139 && cp <= 0x148 && (cp & 1)) return cp + 1;
    // Capitals are even again: Ś (0x15A) becomes ś (0x15B). The run stops before 0x178, whose
    // small letter is not its neighbour.
    if (cp >= 0x14A && cp <= 0x177 && !(cp & 1)) return cp + 1;
    if (cp >= 0x179 && cp <= 0x17E && (cp & 1)) return cp + 1;
    return cp;
}

// Leaves bytes from 0x80 up alone, so it can be applied to UTF-8 byte by byte without damaging
// longer characters.
unsigned char fold_ascii(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// The first `max_chars` characters of a UTF-8 text.
std::string first_chars(std::string_view text, std::size_t max_chars) {
    return std::string(utf8_prefix(text, max_chars));
}

// Boyer-Moore-Horspool over bytes, optionally blind to ASCII letter case.
class Finder {
public:
    // Prepares the folding map, folds the needle with it and builds the skip table. The needle
    // must be folded before the table is filled, because the table is indexed by its bytes.
    Finder(std::string needle, bool fold) : needle_(std::move(needle)), fold_(fold) {
        for (int c = 0; c < 256; ++c)
            map_[c] = fold ? fold_ascii(static_cast<unsigned char>(c)) : static_cast<unsigned char>(c);
        for (auto& c : needle_)
            c = static_cast<char>(map_[static_cast<unsigned char>(c)]);
        shift_.fill(needle_.size());
        // The last byte is left out, so each shift is at least 1 and the search moves on. For
        // "abc" the shifts are a = 2, b = 1 and 3 for other bytes. Writing `i + 1 < size` also
        // keeps an empty needle from underflowing.
        for (std::size_t i = 0; i + 1 < needle_.size(); ++i)
            shift_[static_cast<unsigned char>(needle_[i])] = needle_.size() - 1 - i;
        // The search looks up shifts by the unfolded byte of the text, so a capital needs the
        // shift of its small letter.
        if (fold)
            for (int c = 'A'; c <= 'Z'; ++c)
                shift_[c] = shift_[c + 32];
    }
    std::size_t size() const { return needle_.size(); }

    bool in(std::string_view hay) const {
        const std::size_t m = needle_.size();
        if (m == 0) return true;
        // Without folding the standard search does the work and the skip table is not consulted.
        if (!fold_) return hay.find(needle_) != std::string_view::npos;
        const auto* h = reinterpret_cast<const unsigned char*>(hay.data());
        const auto* n = reinterpret_cast<const unsigned char*>(needle_.data());
        // A text shorter than the needle does not enter the loop and gives false.
        for (std::size_t pos = 0; pos + m <= hay.size();) {
            const unsigned char last = h[pos + m - 1];
            // The window's last byte is compared first, then the others from the front; `i + 1 ==
            // m` means that those before the last matched too.
            if (map_[last] == n[m - 1]) {
                std::size_t i = 0;
                while (i + 1 < m && map_[h[pos + i]] == n[i])
                    ++i;
                if (i + 1 == m) return true;
            }
            // For "abc" in "xxabc" the first window ends in "a", so it moves by 2 and lands on the
            // match.
            pos += shift_[last];
        }
        return false;
    }

private:
    std::string needle_;
    bool fold_;
    std::array<unsigned char, 256> map_{};
    std::array<std::size_t, 256> shift_{};
};

// --- Identifier search ------------------------------------------------------------

// A sheet can be ruled out from its raw XML when a piece of the query must
// appear there as it is. That holds for a run of printable ASCII from the
// query holding a character no number, date or boolean form has (so the cell
// holding the match is stored text) — unless the sheet's XML writes text in
// pieces or in code: entities and character references, "_xHHHH_" escapes,
// rich-text runs, comments, CDATA or processing instructions; or in UTF-16.
std::optional<std::string> raw_needle(std::string_view query) {
    // Collects the longest usable run; of two equally long ones the first stays. From "łąka abc"
    // the candidates are "ka" and "abc".
    std::string best;
    std::size_t start = 0;
    auto take = [&](std::size_t end) {
        std::string_view run = query.substr(start, end - start);
        bool stored_text_only = std::any_of(run.begin(), run.end(), [](char c) {
            // Looked up in small form, so a capital in an exact query is judged like its small
            // letter.
            return NON_TEXT_FORM_CHARS.find(static_cast<char>(fold_ascii(static_cast<unsigned char>(c)))) ==
                   std::string_view::npos;
        });
        if (stored_text_only && run.size() > best.size()) best = run;
    };
    for (std::size_t i = 0; i < query.size(); ++i) {
        auto c = static_cast<unsigned char>(query[i]);
        // Spaces cut a run because a partial match may span two cells, with markup between them in
        // the XML. Bytes from 0x7F up cut it because Finder folds ASCII letters only.
        if (c <= 0x20 || c >= 0x7F) {
            take(i);
            start = i + 1;
        }
    }
    take(query.size());
    // Without a needle the raw scan is skipped and the sheets are read row by row.
    if (best.empty()) return std::nullopt;
    return best;
}

// Scans a sheet's raw bytes: does the needle occur, or does the XML write text
// in a way the raw bytes cannot be trusted for?
class RawScan {
public:
    // The kept tail is at least as long as the needle, so one that straddles two chunks is still
    // found. The Finder is held by reference and must outlive the scan.
    explicit RawScan(const Finder& needle) : needle_(needle), keep_(std::max<std::size_t>(64, needle.size())) {}

    // False once the sheet needs its full reading; `last` for the final chunk.
    bool feed(std::string_view chunk) {
        // Judged on the first chunk only, where a byte-order mark or a zero byte shows that
        // characters take more than one byte each.
        if (offset_ == 0 && chunk.size() >= 2) {
            auto b0 = static_cast<unsigned char>(chunk[0]), b1 = static_cast<unsigned char>(chunk[1]);
            if (b0 == 0xFE || b0 == 0xFF || b0 == 0 || b1 == 0) return false;  // UTF-16 or wider
        }
        // Drops what has been scanned except the tail. `base` is the place in the sheet of the
        // buffer's first byte: after 1000 bytes with 64 kept it is 936.
        buf_.erase(0, buf_.size() > keep_ ? buf_.size() - keep_ : 0);
        std::size_t base = offset_ - buf_.size();
        buf_.append(chunk);
        offset_ += chunk.size();
        std::string_view v(buf_);
        if (needle_.in(v)) return false;
        // Either sign may stand for a character of the needle written in code, so a plain
        // comparison proves nothing.
        if (v.find('&') != std::string_view::npos || v.find("_x") != std::string_view::npos) return false;
        return !suspicious_tag(v, base);
    }

private:
    // "<!", a "<?" after the declaration, or a rich-text run "<r>" (any prefix).
    bool suspicious_tag(std::string_view v, std::size_t base) const {
        for (std::size_t p = v.find('<'); p != std::string_view::npos; p = v.find('<', p + 1)) {
            // The "<" lies in the tail that is kept, so its tag is judged once more bytes arrive.
            if (p + 1 >= v.size()) return false;  // seen again with the next chunk
            char next = v[p + 1];
            if (next == '!') return true;
            if (next == '?') {
                // A declaration starts at byte 0, or at 3 after a UTF-8 byte-order mark. `base`
                // turns the buffer position into one in the sheet, so a later "<?" is not taken
                // for it.
                if (base + p > 3) return true;  // the declaration, after a byte-order mark at most
                continue;
            }
            // Steps over the slash of a closing tag. `colon` ends up at the start of the name
            // without its prefix.
            std::size_t name = p + 1 + (next == '/');
            std::size_t end = name, colon = name;
            while (end < v.size() && end - name < keep_ - 2 && !std::strchr(" \t\r\n/>", v[end])) {
                if (v[end] == ':') colon = end + 1;
                ++end;
            }
            // With "<" and a slash, a name this long would no longer fit whole into the kept tail
            // and could be missed, so the sheet gets its full reading.
            if (end - name >= keep_ - 2) return true;
            if (end == v.size()) return false;  // the name runs on into the next chunk
            // A local name of one letter, "r": "<r>" and "<x:r>" qualify, "<row>" does not.
            if (end - colon == 1 && v[colon] == 'r') return true;
        }
        return false;
    }

    const Finder& needle_;
    std::size_t keep_;
    std::string buf_;
    std::size_t offset_ = 0;
};

// Decides whether a row holds the identifier: partial matching ignores case and looks through the
// joined row, exact matching wants one whole cell.
struct IdentifierMatcher {
    std::string query;         // trimmed; folded for partial matching
    bool partial;
    std::optional<Finder> needle;

    // `query` is declared before `needle`, so it is already trimmed and folded when the needle is
    // cut from it.
    explicit IdentifierMatcher(const SearchRequest& r)
        : query(r.partial ? fold_case(trim(r.query)) : std::string(trim(r.query))), partial(r.partial) {
        if (auto n = raw_needle(query)) needle.emplace(*n, partial);
    }

    // `text` and `folded` are the caller's buffers, reused from row to row to save allocations.
    // Only partial matching fills them, so after an exact match they do not hold the row.
    bool row_matches(const XlsxRow& row, std::string& text, std::string& folded) const {
        if (!partial) {
            return std::any_of(row.cells.begin(), row.cells.end(),
                               [&](const XlsxCell& c) { return c.text == query; });
        }
        text.clear();
        // Cells are joined by a space, so "12" beside "abc" also answers the query "2 a".
        for (const auto& c : row.cells) {
            if (!text.empty()) text += ' ';
            text += c.text;
        }
        folded = fold_case(text);
        return folded.find(query) != std::string::npos;
    }
};

// Joins the cells as partial matching does, so hits of both kinds look the same.
std::string row_text(const XlsxRow& row) {
    std::string text;
    for (const auto& c : row.cells) {
        if (!text.empty()) text += ' ';
        text += c.text;
    }
    return text;
}

// --- Parameter search -------------------------------------------------------------

const char* const COL_TXID = "Numer transakcji";
// Headers are compared with these texts exactly, after trimming; a sheet whose header is worded
// otherwise counts as lacking the column.
const char* const COL_DATE = "Data transakcji";
const char* const COL_PRICE = "Cena transakcji brutto [zł]";
const char* const COL_PARCELS = "Id działek";
const std::array<const char*, 3> AREA_COLUMNS = {"Powierzchnia gruntu łącznie [m2]",
                                                 "Powierzchnia budynków łącznie [m2]",
                                                 "Powierzchnia lokali łącznie [m2]"};

// An amount as typed or as a cell's text: spaces (no-break too) and "zł" are
// ignored, a decimal comma or point is accepted.
std::optional<double> parse_amount(std::string_view text) {
    std::string s;
    std::size_t pos = 0;
    std::string_view t = trim(text);
    // The suffix takes three bytes in UTF-8, one for "z" and two for "ł".
    if (t.size() >= 3 && t.substr(t.size() - 3) == "zł") t = trim(t.substr(0, t.size() - 3));
    while (pos < t.size()) {
        std::size_t at = pos;
        char32_t cp = decode_utf8(t, pos);
        // Spaces inside the number go too: "1 234,50 zł" becomes "1234.50" and gives 1234.5.
        if (is_space_code_point(cp)) continue;
        if (cp == ',') s += '.';
        else s.append(t.substr(at, pos - at));
    }
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be a number. "1.234,50" turns into "1.234.50", where parsing stops
    // early, so it is refused; isfinite turns away "inf" and "nan", which from_chars accepts.
    if (s.empty() || ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

bool is_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "RRRR", "RRRR-MM" or "RRRR-MM-DD" naming a real year, month or day (the
// dotted forms typed are turned into these first).
bool valid_date_bound(std::string_view d) {
    // Fixing the length first makes the positions read below exist.
    if (d.size() != 4 && d.size() != 7 && d.size() != 10) return false;
    if (!is_digits(d.substr(0, 4))) return false;
    if (d.size() == 4) return true;
    if (d[4] != '-' || !is_digits(d.substr(5, 2))) return false;
    // The digit checks above mean that stoi cannot throw here.
    int year = std::stoi(std::string(d.substr(0, 4)));
    int month = std::stoi(std::string(d.substr(5, 2)));
    if (month < 1 || month > 12) return false;
    if (d.size() == 7) return true;
    if (d[7] != '-' || !is_digits(d.substr(8, 2))) return false;
    int day = std::stoi(std::string(d.substr(8, 2)));
    static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // February gains a day in leap years: 2024 and 2000 allow the 29th, 1900 does not.
    return day >= 1 && day <= DAYS[month - 1] + (month == 2 && leap);
}

// Holds the criteria in comparable form; an empty date or an unset number means that this limit
// was not asked for.
struct ParamMatcher {
    std::string date_from, date_to;
    std::optional<double> price_from, price_to, area;

    explicit ParamMatcher(const ParamCriteria& p)
        : date_from(iso_typed_date(p.date_from)), date_to(iso_typed_date(p.date_to)) {
        // An amount that cannot be read would look like one not given. validate_request refuses
        // such input before a search builds its matcher.
        if (!trim(p.price_from).empty()) price_from = parse_amount(p.price_from);
        if (!trim(p.price_to).empty()) price_to = parse_amount(p.price_to);
        if (!trim(p.area).empty()) area = parse_amount(p.area);
    }

    bool wants_date() const { return !date_from.empty() || !date_to.empty(); }
    bool wants_price() const { return price_from || price_to; }

    bool date_ok(std::string_view cell) const {
        // The cell must begin with a full date; a time after the tenth character is ignored.
        if (cell.size() < 10 || !valid_date_bound(cell.substr(0, 10))) return false;
        // ISO dates sort as text. Against the bound "2024-03", "2024-03-01" is longer and so not
        // smaller, which lets the month in from its first day.
        if (!date_from.empty() && cell.substr(0, 10) < date_from) return false;
        // The cell is cut to the bound's length, so "2024-03" takes in the whole of March; uncut,
        // "2024-03-15" would sort after it and be lost.
        if (!date_to.empty() && cell.substr(0, date_to.size()) > date_to) return false;
        return true;
    }
    // A transaction without a price (0) is no answer to a price question.
    bool price_ok(std::optional<double> price) const {
        if (!price || *price <= 0) return false;
        // Both limits are inclusive, and an unset one lets any positive price through.
        return (!price_from || *price >= *price_from) && (!price_to || *price <= *price_to);
    }
    bool area_ok(std::optional<double> a) const {
        if (!a) return false;
        // The wider of the fixed and the proportional tolerance applies, and 1e-9 absorbs rounding
        // at the edge. `area` must be set, which params_match checks before calling.
        double tolerance = std::max(AREA_TOLERANCE_M2, AREA_TOLERANCE_SHARE * *area);
        return std::fabs(*a - *area) <= tolerance + 1e-9;
    }
};

// Where the parameter columns sit in one sheet, from its header row.
struct ParamColumns {
    std::optional<std::uint32_t> txid, date, price, parcels;
    // Several area columns may be present, and a match in one of them is enough.
    std::vector<std::uint32_t> areas;

    explicit ParamColumns(const XlsxRow& header) {
        // If a single-column header is repeated, the last one wins; area columns are collected.
        for (const auto& c : header.cells) {
            std::string_view t = trim(c.text);
            if (t == COL_TXID) txid = c.column;
            else if (t == COL_DATE) date = c.column;
            else if (t == COL_PRICE) price = c.column;
            else if (t == COL_PARCELS) parcels = c.column;
            else if (std::find(AREA_COLUMNS.begin(), AREA_COLUMNS.end(), t) != AREA_COLUMNS.end()) areas.push_back(c.column);
        }
    }

    bool usable_for(const ParamMatcher& m) const {
        // A column is required only when its criterion was given, so a search by price alone
        // accepts a sheet without dates.
        return (!m.wants_date() || date) && (!m.wants_price() || price) && (!m.area || !areas.empty());
    }
};

// Looks for the column number, not the position in the row. A missing column and a missing cell
// both give an empty text. The view points into `row` and is valid only as long as it is.
std::string_view cell_at(const XlsxRow& row, std::optional<std::uint32_t> column) {
    if (!column) return {};
    for (const auto& c : row.cells)
        if (c.column == *column) return c.text;
    return {};
}

// The criteria given must hold together. An empty or unreadable cell fails the criterion that
// needs it.
bool params_match(const ParamMatcher& m, const ParamColumns& cols, const XlsxRow& row) {
    if (m.wants_date() && !m.date_ok(trim(cell_at(row, cols.date)))) return false;
    if (m.wants_price() && !m.price_ok(parse_amount(cell_at(row, cols.price)))) return false;
    if (m.area && std::none_of(cols.areas.begin(), cols.areas.end(),
                               [&](std::uint32_t c) { return m.area_ok(parse_amount(cell_at(row, c))); }))
        return false;
    return true;
}

// The transaction's identifying cells: number, date, price and parcels.
std::string params_hit_text(const ParamColumns& cols, const XlsxRow& row) {
    std::vector<std::string> parts;
    auto add = [&](std::string text) {
        // Empty parts are left out, so the separators do not double.
        if (!text.empty()) parts.push_back(std::move(text));
    };
    add(std::string(trim(cell_at(row, cols.txid))));
    add(std::string(trim(cell_at(row, cols.date))));
    // A price that is unreadable or not positive is left out of the line.
    if (auto price = parse_amount(cell_at(row, cols.price)); price && *price > 0) add(format_currency(*price));
    std::string parcels(trim(cell_at(row, cols.parcels)));
    // Line breaks become commas and commas gain a space, so two parcels on separate lines read "a,
    // b".
    std::replace(parcels.begin(), parcels.end(), '\n', ',');
    std::string spaced;
    for (char c : parcels) {
        spaced += c;
        if (c == ',') spaced += ' ';
    }
    add(spaced);
    std::string text;
    for (const auto& p : parts)
        text += (text.empty() ? "" : " | ") + p;
    return text;
}

// --- One file --------------------------------------------------------------------

struct FileOutcome {
    // What one file gave, written by the thread that searched it.
    std::vector<SearchHit> hits;
    bool damaged = false;
    // Stays false when the search was stopped before or during the file. A damaged file is done as
    // well, so both flags may be set.
    bool done = false;
};

// One instance serves the worker threads at once: its methods are const, and what changes during a
// search lives in locals or in the caller's objects.
struct Searcher {
    const SearchRequest& request;
    std::stop_token stop;
    // search_workbooks sets either this or `params`, according to the request's mode.
    std::optional<IdentifierMatcher> identifier;
    std::optional<ParamMatcher> params;

    void check_stop() const {
        // Thrown through the reader's callbacks to leave a file from any depth. Stopped does not
        // derive from std::exception, so search_file does not take it for damage.
        if (stop.stop_requested()) throw Stopped{};
    }

    // A hit found in the sheet's rows ends the sheet: one hit per sheet.
    bool identifier_sheet(XlsxReader& reader, std::size_t s, bool shared_may_match, std::string& hit_row) const {
        const auto& m = *identifier;
        // Sheet XML refers to shared strings by index, so when one of them holds the needle the
        // raw bytes would not show it and the rows must be read.
        if (m.needle && !shared_may_match) {
            RawScan scan(*m.needle);
            bool clear = true;
            reader.read_sheet_bytes(s, [&](std::string_view chunk) {
                check_stop();
                clear = scan.feed(chunk);
                return clear;
            });
            // The bytes were scanned to the end without the needle or a doubtful construct, so no
            // cell can match.
            if (clear) return false;
        }
        bool found = false;
        std::string text, folded;
        std::size_t rows = 0;
        reader.read_rows(s, [&](const XlsxRow& row) {
            // Asked once in 4096 rows, which keeps the check cheap and still stops a long sheet
            // midway.
            if (++rows % 4096 == 0) check_stop();
            if (!m.row_matches(row, text, folded)) return true;
            // `text` is filled by partial matching alone; an exact match has to build the row's
            // text now.
            hit_row = first_chars(m.partial ? text : row_text(row), ROW_TEXT_CHARS);
            found = true;
            return false;
        });
        return found;
    }

    void params_sheet(XlsxReader& reader, std::size_t s, const std::string& file, std::vector<SearchHit>& hits) const {
        std::optional<ParamColumns> cols;
        std::size_t rows = 0;
        reader.read_rows(s, [&](const XlsxRow& row) {
            if (++rows % 4096 == 0) check_stop();
            if (!cols) {
                // The first row delivered is taken as the header and is not itself tested as a
                // transaction.
                cols.emplace(row);
                return cols->usable_for(*params);  // a sheet without the columns has no transactions
            }
            // Unlike the identifier search, this one reports each matching row of the sheet.
            if (params_match(*params, *cols, row))
                hits.push_back({file, reader.sheets()[s].name, first_chars(params_hit_text(*cols, row), ROW_TEXT_CHARS)});
            return true;
        });
    }

    FileOutcome search_file(const fs::path& path) const {
        FileOutcome out;
        const std::string file = path_text(path);
        try {
            // Opened inside the try block, so a file that cannot be opened as a workbook counts as
            // damaged and the search goes on.
            XlsxReader reader(path);
            bool shared_may_match = false;
            if (identifier && identifier->needle) {
                const Finder& n = *identifier->needle;
                // Asked once per file, since the sheets share one string table.
                shared_may_match = reader.any_shared_string([&](std::string_view s) { return n.in(s); });
            }
            for (std::size_t s = 0; s < reader.sheets().size(); ++s) {
                check_stop();
                if (params) {
                    params_sheet(reader, s, file, out.hits);
                } else if (std::string row; identifier_sheet(reader, s, shared_may_match, row)) {
                    out.hits.push_back({file, reader.sheets()[s].name, std::move(row)});
                }
            }
        } catch (const Stopped&) {
            // `done` is still false, so the merge passes over this file, including hits already
            // found in it.
            return out;
        } catch (const std::exception&) {
            // Unreadable from here on: keep the hits of the sheets before, say nothing.
            out.damaged = true;
        }
        out.done = true;
        return out;
    }
};

// Underscores and hyphens become spaces, so "Bielsko_Biala" in a file name meets a county written
// "Bielsko-Biala".
std::string fold_for_names(std::string_view text) {
    std::string s = fold_case(trim(text));
    std::replace(s.begin(), s.end(), '_', ' ');
    std::replace(s.begin(), s.end(), '-', ' ');
    return s;
}

// The result is a view, so callers copy it into a std::string in the same expression, while a
// temporary argument still lives.
std::string_view without_powiat(std::string_view name) {
    return trim(strip_powiat(trim(name)));
}

}  // namespace

std::string fold_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(fold_ascii(c));
            ++i;
            continue;
        }
        std::size_t next = i;
        char32_t cp = decode_utf8(text, next);
        // A stray byte decodes to U+FFFD with one byte consumed, whereas a real U+FFFD takes
        // three; the length tells them apart.
        if (cp == 0xFFFD && next == i + 1) out += text[i];  // a stray byte stays as it is
        else append_utf8(out, fold_code_point(cp));
        i = next;
    }
    return out;
}

// Throws SearchRefused at the first fault found and returns quietly for a usable request. The
// folder is checked first, then the criteria of the chosen mode; the fields of the other mode are
// not looked at.
void validate_request(const SearchRequest& r) {
    // The path as typed: a name may end in a space.
    if (trim(r.folder).empty())
        throw SearchRefused("Brak folderu", "Wskaż folder z plikami XLSX do przeszukania.", false);
    const fs::path folder = path_from_text(r.folder);
    std::error_code ec;
    if (!fs::exists(folder, ec)) throw SearchRefused("Błąd", "Wskazany folder nie istnieje.", true);
    if (!fs::is_directory(folder, ec))
        throw SearchRefused("Błąd", "Wskazana ścieżka nie jest folderem: " + r.folder, true);
    // Opening the folder shows whether it can be read. list_workbooks would merely return an empty
    // list, and the search would seem to have found nothing.
    fs::directory_iterator probe(folder, ec);
    if (ec)
        throw SearchRefused("Błąd", "Nie można odczytać folderu " + r.folder + " (" + ec.message() + ").", true);
    if (r.mode == SearchMode::teryt) {
        if (trim(r.query).empty())
            throw SearchRefused("Brak kryterium", "Wpisz identyfikator TERYT działki do wyszukania.", false);
        return;
    }
    const auto& p = r.params;
    auto refuse = [](const std::string& message) { throw SearchRefused("Błędne kryterium", message, false); };
    if (trim(p.date_from).empty() && trim(p.date_to).empty() && trim(p.price_from).empty() &&
        trim(p.price_to).empty() && trim(p.area).empty())
        throw SearchRefused("Brak kryterium", "Wpisz co najmniej jedno kryterium: datę, cenę lub powierzchnię.",
                            false);
    for (auto [label, value] : {std::pair{"Data od", &p.date_from}, std::pair{"Data do", &p.date_to}}) {
        const std::string v = iso_typed_date(*value);
        // An empty field is no bound; one that is filled must name a real date.
        if (!v.empty() && !valid_date_bound(v))
            refuse(std::string("Pole „") + label + "” nie jest datą w formacie DD.MM.RRRR albo RRRR-MM-DD.");
    }
    for (auto [label, value] : {std::pair{"Cena od", &p.price_from}, std::pair{"Cena do", &p.price_to},
                                std::pair{"Powierzchnia [m²]", &p.area}}) {
        if (trim(*value).empty()) continue;
        auto v = parse_amount(*value);
        if (!v || *v < 0) refuse(std::string("Pole „") + label + "” nie jest liczbą nieujemną.");
    }
    // Built after the fields were checked one by one, so an unset value now means an empty field.
    ParamMatcher m(p);
    // Cut to the length of the end date: from "2024-03-15" to "2024-03" is accepted, because
    // "2024-03" is not later than itself.
    if (!m.date_from.empty() && !m.date_to.empty() && m.date_from.substr(0, m.date_to.size()) > m.date_to)
        refuse("Data od jest późniejsza niż data do.");
    if (m.price_from && m.price_to && *m.price_from > *m.price_to) refuse("Cena od jest wyższa niż cena do.");
}

// Collects paths in the order the file system gives them. An error or a stop ends the listing
// early and returns what was found so far.
std::vector<fs::path> list_workbooks(const fs::path& folder, bool recursive, const std::function<bool()>& stop) {
    std::vector<fs::path> out;
    auto take = [&](const fs::directory_entry& e) {
        std::string name = path_text(e.path().filename());
        std::error_code ec;
        if (name.empty() || name[0] == '.' || !e.is_regular_file(ec)) return;
        // The ending is compared without regard to case, so "A.XLSX" is taken.
        if (name.size() > 5 && ascii_lower(std::string_view(name).substr(name.size() - 5)) == ".xlsx")
            out.push_back(e.path());
    };
    std::error_code ec;
    if (!recursive) {
        for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end && !(stop && stop()); it.increment(ec))
            take(*it);
        return out;
    }
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end && !(stop && stop()); it.increment(ec)) {
        std::error_code dec;
        if (it->is_directory(dec)) {
            std::string name = path_text(it->path().filename());
            // Keeps the walk out of folders whose name starts with a dot; their files are not
            // listed either.
            if (!name.empty() && name[0] == '.') it.disable_recursion_pending();
            continue;
        }
        take(*it);
    }
    return out;
}

fs::path find_workbook_named(const fs::path& folder, const std::string& file_name) {
    for (const auto& p : list_workbooks(folder, true))
        if (path_text(p.filename()) == file_name) return p;
    // An empty path means that no workbook has exactly this name.
    return {};
}

// Turns the chosen voivodeship and county into the units a file name may refer to. With both empty
// nothing is wanted, and passes_narrowing lets each file through.
Narrowing narrowing_for(const UnitTable& units, const std::string& voivodeship, const std::string& county) {
    Narrowing n;
    std::string_view voiv = trim(voivodeship), cty = trim(county);
    if (voiv.empty() && cty.empty()) return n;
    // Codes of the whole table are kept, not just the wanted ones, so that a name carrying another
    // county's code can be recognized and refused.
    for (const auto& c : units.counties)
        if (auto code = json_text(c, "code")) n.known_codes.push_back(*code);
    std::optional<std::string> voiv_code;
    for (const auto& v : units.voivodeships)
        if (json_text(v, "name") == std::string(voiv)) voiv_code = json_text(v, "code");
    auto unit = [](const nlohmann::json& c) {
        return UnitFilter{json_text(c, "code").value_or(""),
                          std::string(without_powiat(json_text(c, "name").value_or("")))};
    };
    if (!cty.empty()) {
        for (const auto& c : units.counties) {
            if (json_text(c, "name") != std::string(cty)) continue;
            // Counties of the same name in different voivodeships are told apart by the
            // voivodeship's code, when it was found.
            if (voiv_code && json_text(c, "voiv_code") != *voiv_code) continue;
            n.wanted.push_back(unit(c));
            return n;
        }
        // A county absent from the table has no code and can be matched by name only.
        n.wanted.push_back({"", std::string(without_powiat(cty))});
        return n;
    }
    if (voiv_code)
        for (const auto* c : counties_of(units, *voiv_code))
            n.wanted.push_back(unit(*c));
    return n;
}

// A code in the file name weighs more than the county's name, which is consulted only when no code
// settles the matter.
bool passes_narrowing(const std::string& file_name, const Narrowing& narrowing) {
    if (narrowing.wanted.empty()) return true;
    const auto runs = four_digit_runs(file_name);
    auto wanted_code = [&](std::string_view code) {
        return std::any_of(narrowing.wanted.begin(), narrowing.wanted.end(),
                           [&](const UnitFilter& u) { return u.code == code; });
    };
    // The first run that is a known county code decides alone: in "0201_1465", with both known and
    // only 1465 wanted, 0201 is met first and the file is refused.
    for (const auto& run : runs)
        if (std::find(narrowing.known_codes.begin(), narrowing.known_codes.end(), run) != narrowing.known_codes.end())
            return wanted_code(run);
    if (std::any_of(runs.begin(), runs.end(), wanted_code)) return true;
    std::string name = fold_for_names(file_name);
    return std::any_of(narrowing.wanted.begin(), narrowing.wanted.end(), [&](const UnitFilter& u) {
        std::string wanted = fold_for_names(u.name);
        // An empty name is skipped, because searching for it would succeed in any text.
        return !wanted.empty() && name.find(wanted) != std::string::npos;
    });
}

std::string searching_status(const SearchRequest& r) {
    if (r.mode == SearchMode::params) return "Wyszukiwanie transakcji w plikach XLSX folderu…";
    return "Wyszukiwanie: '" + std::string(trim(r.query)) + "' w plikach XLSX folderu…";
}

// Skipped files and an interruption are mentioned only when they occurred.
std::string finished_status(const SearchResult& r) {
    std::string s = "Sprawdzono " + counted_text(r.files_checked, "plik", "pliki", "plików") + ". Znaleziono " +
                    counted_text(static_cast<std::int64_t>(r.hits.size()), "trafienie", "trafienia", "trafień") + ".";
    if (r.files_skipped > 0)
        s += " Pominięto " + counted_text(r.files_skipped, "plik", "pliki", "plików") + " spoza zawężenia.";
    if (r.stopped) s += " Wyszukiwanie przerwano.";
    return s;
}

// Blocks until the workers finish. A refused request throws before any file is opened; a requested
// stop gives a partial result instead of an exception.
SearchResult search_workbooks(const SearchRequest& request, const ProgressFn& progress, std::stop_token stop) {
    validate_request(request);
    SearchResult result;
    std::vector<fs::path> files;
    for (auto& p : list_workbooks(path_from_text(request.folder), request.recursive)) {
        if (passes_narrowing(path_text(p.filename()), request.narrowing)) files.push_back(std::move(p));
        else ++result.files_skipped;
    }

    Searcher searcher{request, stop, std::nullopt, std::nullopt};
    if (request.mode == SearchMode::teryt) searcher.identifier.emplace(request);
    else searcher.params.emplace(request.params);

    const auto total = static_cast<std::int64_t>(files.size());
    std::mutex progress_mutex;
    std::int64_t done = 0;
    auto report = [&](bool file_finished) {
        if (!progress) return;
        // `progress` runs on the thread that finished a file, but under the lock, so calls do not
        // overlap and `done` rises by one each time. The callback must not wait for another
        // report.
        std::lock_guard lock(progress_mutex);
        if (file_finished) ++done;
        progress("Sprawdzono " + format_int(done) + " z " + counted_text(total, "pliku", "plików", "plików"), done, total);
    };
    report(false);

    // Sized before the threads start: each index belongs to one worker, so the slots need no lock,
    // and the hits keep the order of `files` whichever thread ends first.
    std::vector<FileOutcome> outcomes(files.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // Each `next++` hands out a different index. One taken just as a stop arrives is not
        // searched and its slot stays undone.
        for (std::size_t i; (i = next++) < files.size() && !stop.stop_requested();) {
            outcomes[i] = searcher.search_file(files[i]);
            if (outcomes[i].done) report(true);
        }
    };
    // hardware_concurrency may return 0 when the number is unknown, hence the floor of 1.
    unsigned threads = request.threads ? request.threads : std::max(1u, std::thread::hardware_concurrency());
    // No more threads than files: 8 threads for 3 files become 3, and an empty list still leaves
    // 1.
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(files.size(), 1)));
    std::vector<std::jthread> pool;
    // Starts at 1 because the calling thread also works: 3 threads mean two in the pool and this
    // one.
    for (unsigned t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    // Destroying a jthread joins it, so the outcomes are read only after the workers are finished.
    pool.clear();

    for (auto& o : outcomes) {
        if (!o.done) {
            // A single undone file marks the whole result as stopped; it is not counted as
            // checked.
            result.stopped = true;
            continue;
        }
        ++result.files_checked;
        if (o.damaged) ++result.files_damaged;
        std::move(o.hits.begin(), o.hits.end(), std::back_inserter(result.hits));
    }
    return result;
}

}  // namespace meridora::search
