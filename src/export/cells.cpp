/*
 * Turns stored cells into the texts and numbers of the output, and reduces rows to distinct
 * components. Most paths start at trimmed_text or trimmed_view, which turn blank text, absent
 * values and numeric zeros alike into an empty text that the joining functions then drop. Numbers
 * go through safe_float, which accepts stored numbers as well as written ones. Coded values are
 * made readable piece by piece and remembered per thread. The order in which texts and rows are
 * met is kept throughout, so the first of several equal ones decides the position.
 */
#include "export/cells.hpp"

#include "core/tx_values.hpp"
#include "core/platform.hpp"

#include "core/real_text.hpp"
#include "places/text.hpp"

#include <algorithm>
#include <charconv>
#include <deque>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace meridora::txexport {

using places::append_utf8;
using places::decode_utf8;
using places::is_space_code_point;
using places::trim_space;

namespace {

// Each pair is lower case, then upper case. The case functions below know these letters and ASCII;
// another letter, such as "é", is neither upper nor lower case to them and passes unchanged.
constexpr std::array<std::pair<char32_t, char32_t>, 9> POLISH_LOWER_UPPER = {{
    {U'ą', U'Ą'},
    {U'ć', U'Ć'},
    {U'ę', U'Ę'},
    {U'ł', U'Ł'},
    {U'ń', U'Ń'},
    {U'ó', U'Ó'},
    {U'ś', U'Ś'},
    {U'ź', U'Ź'},
    {U'ż', U'Ż'},
}};

bool is_lower(char32_t c) {
    if (c >= 'a' && c <= 'z') return true;
    for (auto [lo, up] : POLISH_LOWER_UPPER)
        if (c == lo) return true;
    return false;
}

bool is_upper(char32_t c) {
    if (c >= 'A' && c <= 'Z') return true;
    for (auto [lo, up] : POLISH_LOWER_UPPER)
        if (c == up) return true;
    return false;
}

bool is_digit(char32_t c) {
    return c >= '0' && c <= '9';
}

char32_t to_upper(char32_t c) {
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
    for (auto [lo, up] : POLISH_LOWER_UPPER)
        if (c == lo) return up;
    return c;
}

char32_t to_lower(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c - 'A' + 'a';
    for (auto [lo, up] : POLISH_LOWER_UPPER)
        if (c == up) return lo;
    return c;
}

// Letters for title-casing: ASCII and Polish letters, and any other non-ASCII
// character except white space (keys are ASCII in practice).
bool is_letter(char32_t c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    // Starting at U+00C0 leaves out signs such as "§" (U+00A7), so a letter after one begins a new
    // word.
    return c >= 0xC0 && !is_space_code_point(c);
}

// The loop ends because decode_utf8 moves `pos` forward. A character takes at least one byte, so
// the byte count is enough room.
std::u32string decode(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (size_t pos = 0; pos < s.size();)
        out += decode_utf8(s, pos);
    return out;
}

std::string encode(const std::u32string& s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s)
        append_utf8(out, c);
    return out;
}

// Pieces of `text` between runs of ';' or '|', untrimmed, empty ones included.
std::vector<std::string_view> split_pieces(std::string_view text) {
    // The pieces are views into `text`, which has to outlive them. "a;|b;" gives "a", "b" and an
    // empty piece, and an empty text gives one empty piece; the callers drop the empty ones.
    std::vector<std::string_view> out;
    size_t pos = 0;
    while (true) {
        size_t end = text.find_first_of(";|", pos);
        if (end == std::string_view::npos) {
            out.push_back(text.substr(pos));
            break;
        }
        out.push_back(text.substr(pos, end - pos));
        pos = text.find_first_not_of(";|", end);
        if (pos == std::string_view::npos) {
            out.emplace_back();
            break;
        }
    }
    return out;
}

std::string join_lines(const std::vector<std::string>& lines, std::string_view sep = "\n") {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out.append(sep);
        out += lines[i];
    }
    return out;
}

// The texts met so far in one cell. A cell usually gathers a handful: a list
// searched in order beats a hash set there; the set takes over for long ones.
class SeenTexts {
public:
    // False when the text was met before.
    bool insert(const std::string& text) {
        // A non-empty set means the switch has happened. Nothing is removed from it, so the list
        // is not used again.
        if (!set_.empty()) return set_.insert(text).second;
        if (std::find(list_.begin(), list_.end(), text) != list_.end()) return false;
        list_.push_back(text);
        // The 33rd distinct text moves all of them to the set. The list must be cleared, as its
        // strings have been moved from.
        if (list_.size() > 32) {
            set_.insert(std::make_move_iterator(list_.begin()), std::make_move_iterator(list_.end()));
            list_.clear();
        }
        return true;
    }

private:
    // At most one of the two containers holds texts at a time.
    std::vector<std::string> list_;
    std::unordered_set<std::string> set_;
};

// The text is copied into `seen` before it is moved to `kept`, so the moved string is not needed
// for later comparisons.
std::vector<std::string> distinct_nonempty(std::vector<std::string> texts) {
    std::vector<std::string> kept;
    SeenTexts seen;
    for (auto& t : texts) {
        if (t.empty() || !seen.insert(t)) continue;
        kept.push_back(std::move(t));
    }
    return kept;
}

// Works in passes over code points, so that Polish capitals split words too: underscores to
// spaces, a space before a capital that follows a small letter or digit, then runs of capitals,
// then white space. "gruntyRolne_inne" becomes "Grunty Rolne inne"; only the first letter of the
// whole piece is raised.
std::string humanize_piece(std::string_view raw) {
    std::u32string s = decode(trim_space(raw));
    std::replace(s.begin(), s.end(), U'_', U' ');
    // lower-case letter or digit followed by a capital: split them.
    std::u32string a;
    a.reserve(s.size() + 8);
    for (size_t i = 0; i < s.size(); ++i) {
        a += s[i];
        // The capital is copied together with the space and skipped. Being neither a small letter
        // nor a digit, it could not have started a split itself.
        if (i + 1 < s.size() && (is_lower(s[i]) || is_digit(s[i])) && is_upper(s[i + 1])) {
            a += U' ';
            a += s[++i];
        }
    }
    // A run of capitals before a capitalised word keeps all but its last capital.
    std::u32string b;
    b.reserve(a.size() + 8);
    size_t i = 0;
    while (i < a.size()) {
        if (!is_upper(a[i])) {
            b += a[i++];
            continue;
        }
        size_t j = i;
        while (j < a.size() && is_upper(a[j]))
            ++j;
        // In "PKPStacja" the run is "PKPS" followed by "t": "PKP" is copied, then a space, then
        // "St". A single capital, as in "Dom", is no run and stays attached.
        if (j - i >= 2 && j < a.size() && is_lower(a[j])) {
            b.append(a, i, j - 1 - i);
            b += U' ';
            b += a[j - 1];
            b += a[j];
            i = j + 1;
        } else {
            b.append(a, i, j - i);
            i = j;
        }
    }
    // Collapse white space and trim.
    std::u32string c;
    bool pending_space = false;
    // A space is held back until a visible character follows it. Leading and trailing white space
    // therefore disappears and a run shrinks to one space.
    for (char32_t ch : b) {
        if (is_space_code_point(ch)) {
            pending_space = !c.empty();
            continue;
        }
        if (pending_space) c += U' ';
        pending_space = false;
        c += ch;
    }
    if (!c.empty() && is_lower(c[0])) c[0] = to_upper(c[0]);
    return encode(c);
}

// Whatever is not a letter starts a new word and is kept: "NR_LOK" becomes "Nr_Lok".
std::string title_case(std::string_view key) {
    std::u32string s = decode(key);
    bool prev_letter = false;
    for (auto& c : s) {
        bool letter = is_letter(c);
        if (letter) c = prev_letter ? to_lower(c) : to_upper(c);
        prev_letter = letter;
    }
    return encode(s);
}

// The known keys are matched exactly, in upper case; "msc" falls through to title case and reads
// "Msc".
std::string address_label(std::string_view key) {
    if (key == "MSC") return "Miejscowość";
    if (key == "UL") return "Ulica";
    if (key == "NR_PORZ") return "Nr";
    return title_case(key);
}

// Accepts the whole text or nothing: an optional sign, digits with an optional point, an optional
// exponent. "5." and ".5" pass; "", ".", "1e", "inf" and text with spaces do not. `out` is left
// untouched on failure.
bool parse_decimal(std::string_view s, double& out) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    size_t mantissa_start = i;
    size_t digits = 0;
    // Power of ten of the first non-zero digit, to tell overflow from underflow.
    long long lead = 0;
    bool nonzero = false;
    // `lead` ends as the exponent of the first non-zero digit: "120" gives 2 (1.2e2), "0.005"
    // gives -3.
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        if (nonzero)
            ++lead;
        else if (s[i] != '0')
            nonzero = true;
        ++i, ++digits;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            if (!nonzero) {
                --lead;
                nonzero = s[i] != '0';
            }
            ++i, ++digits;
        }
    }
    if (digits == 0) return false;
    long long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        bool exp_negative = false;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) exp_negative = s[j++] == '-';
        size_t exp_digits = 0;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') {
            // The cap keeps a long row of exponent digits from overflowing, and is itself far
            // outside a double's range.
            exponent = std::min(exponent * 10 + (s[j] - '0'), 1000000000LL);
            ++j, ++exp_digits;
        }
        if (exp_digits == 0) return false;
        if (exp_negative) exponent = -exponent;
        i = j;
    }
    if (i != s.size()) return false;
    double v = 0;
    // Reading starts behind the sign because from_chars takes no "+"; the minus is applied at the
    // end.
    auto res = std::from_chars(s.data() + mantissa_start, s.data() + s.size(), v, std::chars_format::general);
    // from_chars reports both extremes with the same error. "1e400" has 0 + 400 > 0 and becomes
    // infinity, "1e-400" becomes zero.
    if (res.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: infinity or zero, as the C library reads it.
        v = lead + exponent > 0 ? HUGE_VAL : 0.0;
    } else if (res.ec != std::errc() || res.ptr != s.data() + s.size()) {
        return false;
    }
    out = negative ? -v : v;
    return true;
}

// Shortest digits that read back as the same double, written out in full
// (never in exponent form) and always with a decimal point: 3.0, 0.000015.
std::string real_cell_text(double d) {
    if (!std::isfinite(d)) return real_text(d);
    char buf[400];  // the longest, the smallest subnormal, takes 327 characters
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    std::string out(buf, static_cast<size_t>(res.ptr - buf));
    // to_chars writes 3.0 as "3", so the point is added by hand.
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

}  // namespace

// The raw text, untrimmed and with zeros written out, unlike trimmed_text. An absent value gives
// an empty text.
std::string value_text(const Value& v) {
    if (auto* s = std::get_if<std::string_view>(&v)) return std::string(*s);
    if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    if (auto* d = std::get_if<double>(&v)) return real_cell_text(*d);
    if (auto* b = std::get_if<Blob>(&v)) return std::string(b->bytes);
    return {};
}

// Numeric zero becomes empty, as if the cell had no value, but a stored text "0" stays "0".
std::string trimmed_text(const Value& v) {
    if (auto* s = std::get_if<std::string_view>(&v)) return std::string(trim_space(*s));
    if (auto* i = std::get_if<std::int64_t>(&v)) return *i == 0 ? std::string() : std::to_string(*i);
    if (auto* d = std::get_if<double>(&v)) return *d == 0.0 ? std::string() : real_cell_text(*d);
    if (auto* b = std::get_if<Blob>(&v)) return std::string(trim_space(b->bytes));
    return {};
}

// Text and blobs are viewed where they are stored, without a copy; numbers are written into
// `scratch`. For a number the view lasts until `scratch` changes or goes away, so one scratch
// cannot serve two views at once.
std::string_view trimmed_view(const Value& v, std::string& scratch) {
    if (auto* s = std::get_if<std::string_view>(&v)) return trim_space(*s);
    if (auto* b = std::get_if<Blob>(&v)) return trim_space(b->bytes);
    scratch = trimmed_text(v);
    return scratch;
}

std::string join_column_distinct(const Rows& rows, Col col) {
    // Texts of numbers need a home of their own; a deque never moves them.
    std::deque<std::string> numbers;
    // Views are collected here and copied once, into the joined result.
    std::vector<std::string_view> kept;
    std::unordered_set<std::string_view> seen;  // only for long columns
    for (const auto& r : rows) {
        Value v = r.get(col);
        std::string_view t;
        if (std::holds_alternative<std::string_view>(v) || std::holds_alternative<Blob>(v)) {
            // For text and blobs trimmed_view does not touch the scratch, so the view does not
            // point into this short-lived string.
            std::string unused;
            t = trimmed_view(v, unused);
        } else {
            t = numbers.emplace_back(trimmed_text(v));
        }
        if (t.empty()) continue;
        if (kept.size() < 32) {
            if (std::find(kept.begin(), kept.end(), t) != kept.end()) continue;
        } else {
            // Filled once, when 32 texts have been kept. From then on it is not empty, and each
            // newly kept text enters it through the insert below.
            if (seen.empty()) seen.insert(kept.begin(), kept.end());
            if (!seen.insert(t).second) continue;
        }
        kept.push_back(t);
    }
    std::string out;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out += '\n';
        out.append(kept[i]);
    }
    return out;
}

// The plain decimal form is tried first. "58,47" stops at the comma there and goes on to
// number_from_text. Blobs and absent values give nothing, while a stored zero is a value here,
// unlike in trimmed_text.
std::optional<double> safe_float(const Value& v) {
    if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (auto* d = std::get_if<double>(&v)) return *d;
    if (auto* s = std::get_if<std::string_view>(&v)) {
        double out = 0;
        if (parse_decimal(trim_space(*s), out)) return out;
        // Numbers stored in the Polish form: "58,47", "1 152,5".
        return number_from_text(*s);
    }
    return std::nullopt;
}

// Compared after trimming, so " a" and "a" are one text; numeric zeros drop out with the empty
// ones.
std::vector<std::string> unique_nonempty(const std::vector<Value>& values) {
    std::vector<std::string> texts;
    texts.reserve(values.size());
    for (const auto& v : values)
        texts.push_back(trimmed_text(v));
    return distinct_nonempty(std::move(texts));
}

std::string join_multiline(const std::vector<Value>& values) {
    return join_lines(unique_nonempty(values));
}

// Keeps repeats, unlike join_multiline. Empty values are still left out, so a line's position does
// not tell which row it came from.
std::string join_lines_preserve(const std::vector<Value>& values) {
    std::string out;
    bool first = true;
    for (const auto& v : values) {
        std::string t = trimmed_text(v);
        if (t.empty()) continue;
        if (!first) out += '\n';
        out += t;
        first = false;
    }
    return out;
}

// Cuts the text without checking that it is a date: "2024-03-15T10:00:00" becomes "2024-03-15",
// and a shorter text stays as it is.
std::string format_date_text(const Value& v) {
    std::string t = trimmed_text(v);
    t.resize(utf8_prefix(t, 10).size());
    return t;
}

// 58.5 with 2 digits gives "58,50", without grouping of thousands. Zero is written out; what is
// not a number gives an empty text.
std::string format_decimal_text(const Value& v, int digits) {
    auto d = safe_float(v);
    if (!d) return {};
    // The longest double takes a sign, 309 digits and a point, which leaves room for 89 decimals.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, *d, std::chars_format::fixed, digits);
    std::string out(buf, static_cast<size_t>(res.ptr - buf));
    std::replace(out.begin(), out.end(), '.', ',');
    return out;
}

// Halves are judged on the exact binary value. 0.125 to 2 digits is a true tie and gives 0.12,
// whereas 2.675 is stored slightly below its decimal form and gives 2.67.
double round_half_even(double value, int digits) {
    if (!std::isfinite(value)) return value;
    // Without a decimal text where the scaled value is well inside the exact
    // integers: the product and its rounding error together are the exact
    // scaled value, so its nearest whole number, ties to even, is exactly the
    // one the decimal text would hold, and the division gives the double
    // nearest to that decimal.
    static constexpr double SCALE[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
    // Zero and extremely small values take the text path below, since the rounding error of a tiny
    // product may be too small for a double to hold.
    if (digits >= 0 && digits <= 8 && std::fabs(value) > 1e-200) {
        const double scale = SCALE[digits];
        const double product = value * scale;
        // Below 2^52 neighbouring doubles lie at most 0.5 apart, so a half can still be
        // represented and seen.
        if (std::fabs(product) < 0x1p52) {
            // The product's rounding error, exactly, by Dekker's split (the
            // scale has few bits); the C library's fma is not exact everywhere.
            const double split = 134217729.0 * value;
            // `high` keeps at most 26 significant bits and the scale is below 2^27, so both
            // partial products fit the 53 bits of a double without rounding.
            const double high = split - (split - value), low = value - high;
            const double error = (high * scale - product) + low * scale;
            // Relies on the default rounding mode, to nearest with ties to even.
            double whole = std::nearbyint(product);  // ties to even
            const double off = product - whole;      // exact
            // A product that looks like a tie may have been rounded onto it. For 2.675 the product
            // is 267.5 and goes to 268, so `off` is -0.5; the error is negative, the exact value
            // lies below the tie, and 267 is right.
            if (off == 0.5 && error > 0)
                whole += 1;
            else if (off == -0.5 && error < 0)
                whole -= 1;
            return whole / scale;
        }
    }
    // Large values and other digit counts are rounded by to_chars, then the decimal text is read
    // back.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, digits);
    double out = 0;
    std::from_chars(buf, res.ptr, out);
    return out;
}

// "gruntyRolne;grunty_Rolne|las" gives the lines "Grunty Rolne" and "Las": duplicates are looked
// for after the pieces are made readable, so different spellings of one value merge.
std::string humanize_coded_value(const Value& v) {
    std::string t = trimmed_text(v);
    if (t.empty()) return {};
    // Coded values come from a small vocabulary and repeat on almost every row.
    auto& memo = platform::per_thread<std::unordered_map<std::string, std::string>>();
    if (auto it = memo.find(t); it != memo.end()) return it->second;
    std::vector<std::string> pieces;
    for (auto piece : split_pieces(t))
        pieces.push_back(humanize_piece(piece));
    std::string out = join_lines(distinct_nonempty(std::move(pieces)));
    // Clearing the whole memo bounds its memory; the dropped entries are simply worked out again.
    // `t` can be moved just below because the pieces viewing it have already been turned into
    // strings.
    if (memo.size() >= 4096) memo.clear();
    memo.emplace(std::move(t), out);
    return out;
}

// "MSC:Warszawa;NR_PORZ:31" gives "Miejscowość: Warszawa, Nr: 31". A piece splits at its first
// colon, so later colons stay in the value. A key without a value leaves its label alone, and a
// piece without a key is taken as it stands.
std::string format_source_address(const Value& v) {
    std::string t = trimmed_text(v);
    if (t.empty()) return {};
    std::vector<std::string> parts;
    for (auto raw : split_pieces(t)) {
        auto piece = trim_space(raw);
        if (piece.empty()) continue;
        auto colon = piece.find(':');
        if (colon == std::string_view::npos) {
            parts.emplace_back(piece);
            continue;
        }
        std::string label = address_label(trim_space(piece.substr(0, colon)));
        auto payload = trim_space(piece.substr(colon + 1));
        if (!payload.empty()) {
            label += ": ";
            label.append(payload);
        }
        parts.push_back(std::move(label));
    }
    return join_lines(parts, ", ");
}

// Parcels put the address before the use, buildings and premises the kind before the address. One
// `seen` serves all three groups, so a line a building shares with its premises appears once.
std::string build_transaction_description(const Rows& parcels, const Rows& buildings, const Rows& premises) {
    std::vector<std::string> lines;
    SeenTexts seen;
    auto add = [&](std::string first, std::string second) {
        std::string line;
        // The bar is written only between two present halves; a single half stands alone, and a
        // row with neither adds no line.
        if (!first.empty() && !second.empty())
            line = first + " | " + second;
        else
            line = first.empty() ? std::move(second) : std::move(first);
        if (line.empty() || !seen.insert(line)) return;
        lines.push_back(std::move(line));
    };
    for (const auto& r : parcels)
        add(format_source_address(r.get(Col::dzi_adres)), humanize_coded_value(r.get(Col::dzi_sposob_uzyt)));
    for (const auto& r : buildings)
        add(humanize_coded_value(r.get(Col::bud_rodzaj)), format_source_address(r.get(Col::bud_adres)));
    for (const auto& r : premises)
        add(humanize_coded_value(r.get(Col::lok_funkcja)), format_source_address(r.get(Col::lok_adres)));
    return join_lines(lines);
}

// Returns one share per row, in row order. Callers should pass distinct rows, since a text such as
// "1/2, 1/4" is dealt out only when it holds as many fractions as there are rows: two rows then
// get "1/2" and "1/4".
std::vector<std::string> resolve_udzial_per_dzialka(const Rows& parcels) {
    if (parcels.empty()) return {};
    std::vector<std::string> shares;
    shares.reserve(parcels.size());
    for (const auto& r : parcels)
        shares.push_back(trimmed_text(r.get(Col::nier_udzial)));

    // Empty shares do not count as differing. If the other rows agree, their common text is also
    // given to the rows that state none.
    std::string common;
    for (const auto& s : shares) {
        if (s.empty()) continue;
        if (common.empty()) {
            common = s;
        } else if (s != common) {
            return shares;  // differing texts: each row states its own share
        }
    }
    const size_t n = parcels.size();
    if (common.empty()) return std::vector<std::string>(n);

    // Lowered for the word search alone, so that "ORAZ" is found; the fractions are cut from the
    // unchanged text.
    std::string lower = common;
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    bool several = lower.find(',') != std::string::npos || lower.find(';') != std::string::npos ||
                   lower.find(" i ") != std::string::npos || lower.find(" oraz ") != std::string::npos ||
                   lower.find("udz.") != std::string::npos;
    // A text without signs of a list is one share that holds for each row.
    if (!several) return std::vector<std::string>(n, common);

    std::vector<std::string> fractions;
    auto digit = [&](size_t k) { return k < common.size() && common[k] >= '0' && common[k] <= '9'; };
    size_t i = 0;
    while (i < common.size()) {
        if (!digit(i)) {
            ++i;
            continue;
        }
        size_t j = i;
        while (digit(j))
            ++j;
        // A number counts as a fraction if a slash and another digit follow directly. In "dz. 12
        // udz. 1/2" the 12 is passed over and "1/2" is taken.
        if (j < common.size() && common[j] == '/' && digit(j + 1)) {
            size_t k = j + 1;
            while (digit(k))
                ++k;
            fractions.push_back(common.substr(i, k - i));
            i = k;
        } else {
            i = j;
        }
    }
    if (fractions.size() == n) return fractions;
    // Equal fractions in a number that does not match the rows leave no doubt about the share, so
    // each row keeps the full text.
    if (fractions.size() >= 2 && std::all_of(fractions.begin(), fractions.end(),
                                             [&](const std::string& f) { return f == fractions[0]; }))
        return std::vector<std::string>(n, common);
    // Differing fractions that cannot be assigned. transaction_ground_area treats this mark as a
    // whole share.
    return std::vector<std::string>(n, "?");
}

namespace {

// What tells one component from another: its key columns' texts that are not empty, each after its length.
void component_key(const Row& r, const std::vector<Col>& key_columns, std::string& key, std::string& scratch) {
    // The lengths keep neighbouring columns apart: "ab" and "c" give "2:ab1:c", "a" and "bc" give
    // "1:a2:bc". The key stays empty when no key column holds a text.
    key.clear();
    for (Col c : key_columns) {
        Value v = r.get(c);
        std::string_view t = trimmed_view(v, scratch);
        if (t.empty()) continue;
        key += std::to_string(t.size());
        key += ':';
        key += t;
    }
}

// Up to this many rows, a row's key is looked for among the earlier ones in order.
constexpr std::size_t FEW_ROWS = 32;

}  // namespace

// The first row of each key is kept. Rows without a key cannot be told apart, so all of them stay.
Rows dedupe_component_rows(std::span<const Row> rows, const std::vector<Col>& key_columns) {
    if (rows.size() < 2) return Rows(rows.begin(), rows.end());
    Rows out;
    out.reserve(rows.size());
    SeenTexts seen;
    std::string key, scratch;
    for (const auto& r : rows) {
        component_key(r, key_columns, key, scratch);
        if (key.empty() || seen.insert(key)) out.push_back(r);
    }
    return out;
}

// Gives the same rows as the overload above, but reuses the caller's buffers: strings in `keys`
// keep their room between calls. `rows` must not be a view of `out`, which is emptied before the
// rows are read.
void dedupe_component_rows(std::span<const Row> rows, const std::vector<Col>& key_columns, Rows& out,
                           std::vector<std::string>& keys) {
    if (rows.size() > FEW_ROWS) {
        out = dedupe_component_rows(rows, key_columns);
        return;
    }
    out.clear();
    // keys[0 .. kept) are the keys of the rows kept so far that have one; the last slot is the scratch.
    if (keys.size() < rows.size() + 1) keys.resize(rows.size() + 1);
    // Taken after the resize, which may move the strings. `kept` stays below rows.size() while a
    // row is handled, so a key does not share this slot.
    std::string& scratch = keys[rows.size()];
    std::size_t kept = 0;
    for (const auto& r : rows) {
        // The key is built right in the next free slot. If the row is a duplicate or has no key,
        // `kept` does not move and the next row overwrites it.
        std::string& key = keys[kept];
        component_key(r, key_columns, key, scratch);
        if (!key.empty()) {
            const auto earlier = keys.begin() + static_cast<std::ptrdiff_t>(kept);
            if (std::find(keys.begin(), earlier, key) != earlier) continue;
            ++kept;
        }
        out.push_back(r);
    }
}

// The first value that is neither absent nor an empty text. A zero or a text of blanks counts as a
// value here, as nothing is trimmed.
Value header_value(std::span<const Row> rows, Col col) {
    for (const auto& r : rows) {
        Value v = r.get(col);
        if (is_nothing(v)) continue;
        if (auto* s = std::get_if<std::string_view>(&v); s && s->empty()) continue;
        return v;
    }
    return {};
}

// A column without a value in any row gets no entry, so readers of the header must expect missing
// keys.
TransactionHeader get_transaction_header(const Rows& rows, std::span<const Col> columns) {
    TransactionHeader header;
    for (Col c : columns)
        if (Value v = header_value(rows, c); !is_nothing(v)) header.emplace(c, v);
    return header;
}

// One entry per row, absent values included, so positions match those of `rows`.
std::vector<Value> column_values(const Rows& rows, Col col) {
    std::vector<Value> out;
    out.reserve(rows.size());
    for (const auto& r : rows)
        out.push_back(r.get(col));
    return out;
}

}  // namespace meridora::txexport
