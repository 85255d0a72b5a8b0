#include "export/address.hpp"

#include <algorithm>
#include <array>

namespace meridora::txexport {

namespace {

std::string_view trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether `text` starts with `upper_prefix` (upper case), whatever the case of its letters.
bool starts_upper(std::string_view text, std::string_view upper_prefix) {
    if (text.size() < upper_prefix.size()) return false;
    for (std::size_t i = 0; i < upper_prefix.size(); ++i)
        if (upper(text[i]) != upper_prefix[i]) return false;
    return true;
}

bool equals_upper(std::string_view text, std::string_view upper_word) {
    return text.size() == upper_word.size() && starts_upper(text, upper_word);
}

// Calls `piece(text)` for each piece of `s` between the separators `sep`, empty ones included.
template <class Piece>
void each_piece(std::string_view s, char sep, Piece piece) {
    for (;;) {
        const auto at = s.find(sep);
        if (at == std::string_view::npos) {
            piece(s);
            return;
        }
        piece(s.substr(0, at));
        s.remove_prefix(at + 1);
    }
}

void append(std::string& out, std::size_t from, std::string_view sep, std::string_view text) {
    if (text.empty()) return;
    if (out.size() > from) out += sep;
    out += text;
}

// A street as stored, the kind's word shortened the usual way ("Aleja" → "al.",
// "ulica" → "ul."): the shortened word (empty when none) and the rest.
struct Street {
    std::string_view kind, name;
    bool empty() const { return kind.empty() && name.empty(); }
};

Street street_of(std::string_view street) {
    static constexpr std::pair<std::string_view, std::string_view> KINDS[] = {
        {"ULICA", "ul."}, {"ALEJA", "al."}, {"ALEJE", "al."}, {"PLAC", "pl."}, {"OSIEDLE", "os."}};
    const auto space = street.find(' ');
    if (space == std::string_view::npos) return {{}, street};
    const std::string_view first = street.substr(0, space);
    for (const auto& [word, shortened] : KINDS)
        if (equals_upper(first, word)) return {shortened, trim(street.substr(space + 1))};
    return {{}, street};
}

// Appends one address of "KEY:value" pieces joined by ";" to `out`.
void append_coded_address(std::string& out, std::string_view text) {
    std::string_view town, number, premises, postcode;
    Street street;
    std::string rest;  // pieces of no known key, seldom any
    each_piece(text, ';', [&](std::string_view raw) {
        const auto piece = trim(raw);
        if (piece.empty()) return;
        const auto colon = piece.find(':');
        if (colon == std::string_view::npos) {
            append(rest, 0, ", ", piece);
            return;
        }
        const auto key = trim(piece.substr(0, colon));
        const auto value = trim(piece.substr(colon + 1));
        if (value.empty()) return;
        if (equals_upper(key, "MSC"))
            town = value;
        else if (equals_upper(key, "UL"))
            street = street_of(value);
        else if (equals_upper(key, "NR_PORZ"))
            number = value;
        else if (equals_upper(key, "NR_LOK"))
            premises = value;
        else if (starts_upper(key, "KOD"))
            postcode = value;
        else {
            if (!rest.empty()) rest += ", ";
            rest.append(key).append(": ").append(value);
        }
    });
    const std::size_t from = out.size();
    append(out, from, "", postcode);
    append(out, from, " ", town);
    // A village without streets: the number goes with the place.
    if (!street.empty() || !number.empty() || !premises.empty()) {
        if (out.size() > from) out += street.empty() ? " " : ", ";
        out += street.kind;
        if (!street.kind.empty()) out += ' ';
        out += street.name;
        if (!street.empty() && (!number.empty() || !premises.empty())) out += ' ';
        if (premises.empty())
            out += number;
        else
            out.append(number.empty() ? "lok. " : "").append(number).append(number.empty() ? "" : "/").append(premises);
    }
    append(out, from, ", ", rest);
}

// The addresses put into one text so far: where each begins in it, and its
// length. A handful, as a rule: held in place, without room of their own.
class Written {
public:
    explicit Written(const std::string& out) : out_(out) {}
    bool has(std::string_view a) const {
        const auto same = [&](const Span& s) {
            return s.second == a.size() && std::string_view(out_).substr(s.first, s.second) == a;
        };
        return std::any_of(few_.begin(), few_.begin() + static_cast<std::ptrdiff_t>(std::min(count_, FEW)), same) ||
               std::any_of(more_.begin(), more_.end(), same);
    }
    bool any() const { return count_ > 0; }
    void add(std::size_t at, std::size_t size) {
        if (count_ < FEW)
            few_[count_] = {at, size};
        else
            more_.emplace_back(at, size);
        ++count_;
    }

private:
    using Span = std::pair<std::size_t, std::size_t>;
    static constexpr std::size_t FEW = 8;
    const std::string& out_;
    std::array<Span, FEW> few_;
    std::size_t count_ = 0;
    std::vector<Span> more_;
};

// Appends one stored value's addresses to `out`, those not written before.
void append_value(std::string& out, Written& written, std::string_view stored) {
    const auto text = trim(stored);
    // The address as written last, kept unless empty or met before.
    const auto keep = [&](std::size_t mark) {
        const std::size_t at = written.any() ? mark + 2 : mark;
        const std::string_view a = trim(std::string_view(out).substr(at));
        if (a.empty() || written.has(a)) {
            out.resize(mark);
            return;
        }
        // Trimmed in place: what was written may end in blanks only a plain text keeps.
        const std::size_t begin = static_cast<std::size_t>(a.data() - out.data());
        out.erase(begin + a.size());
        out.erase(at, begin - at);
        written.add(at, a.size());
    };
    if (text.find(':') == std::string_view::npos) {
        // A plain text: its own pieces between ";".
        each_piece(text, ';', [&](std::string_view piece) {
            const std::size_t mark = out.size();
            if (written.any()) out += "; ";
            out += piece;
            keep(mark);
        });
        return;
    }
    each_piece(text, '|', [&](std::string_view one) {
        const std::size_t mark = out.size();
        if (written.any()) out += "; ";
        append_coded_address(out, trim(one));
        keep(mark);
    });
}

}  // namespace

std::string readable_address(std::string_view stored) {
    const auto text = trim(stored);
    if (text.find(':') == std::string_view::npos) return std::string(text);
    std::string out;
    Written written(out);
    append_value(out, written, text);
    return out;
}

void append_readable_addresses(std::string& out, std::span<const std::string_view> stored) {
    Written written(out);
    for (auto s : stored)
        append_value(out, written, s);
}

std::string readable_addresses(const std::vector<std::string_view>& stored) {
    std::string out;
    append_readable_addresses(out, stored);
    return out;
}

}  // namespace meridora::txexport
