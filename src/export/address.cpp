#include "export/address.hpp"

#include <algorithm>
#include <cctype>

namespace meridora::txexport {

namespace {

std::string_view trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i)
        if (i == s.size() || s[i] == sep) {
            out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    return out;
}

// The street with its kind as stored, the kind's word shortened the usual way
// ("Aleja" → "al.", "ulica" → "ul."); a street stored without a kind gets none.
std::string street_text(std::string_view street) {
    static constexpr std::pair<std::string_view, std::string_view> KINDS[] = {
        {"ULICA", "ul."}, {"ALEJA", "al."}, {"ALEJE", "al."}, {"PLAC", "pl."}, {"OSIEDLE", "os."}};
    const auto space = street.find(' ');
    if (space == std::string_view::npos) return std::string(street);
    const std::string first = upper_ascii(street.substr(0, space));
    for (const auto& [word, shortened] : KINDS)
        if (first == word) return std::string(shortened) + " " + std::string(trim(street.substr(space + 1)));
    return std::string(street);
}

void append(std::string& out, std::string_view sep, std::string_view text) {
    if (text.empty()) return;
    if (!out.empty()) out += sep;
    out += text;
}

// One address of "KEY:value" pieces joined by ";".
std::string coded_address(std::string_view text) {
    std::string town, street, number, premises, postcode, rest;
    for (auto raw : split(text, ';')) {
        const auto piece = trim(raw);
        if (piece.empty()) continue;
        const auto colon = piece.find(':');
        if (colon == std::string_view::npos) {
            append(rest, ", ", piece);
            continue;
        }
        const std::string key = upper_ascii(trim(piece.substr(0, colon)));
        const auto value = trim(piece.substr(colon + 1));
        if (value.empty()) continue;
        if (key == "MSC")
            town = value;
        else if (key == "UL")
            street = street_text(value);
        else if (key == "NR_PORZ")
            number = value;
        else if (key == "NR_LOK")
            premises = value;
        else if (key.rfind("KOD", 0) == 0)
            postcode = value;
        else
            append(rest, ", ", std::string(trim(piece.substr(0, colon))) + ": " + std::string(value));
    }
    if (!premises.empty()) number = number.empty() ? "lok. " + premises : number + "/" + premises;
    std::string place = postcode;
    append(place, " ", town);
    std::string line = street;
    append(line, " ", number);
    // A village without streets: the number goes with the place.
    std::string out = place;
    append(out, street.empty() ? " " : ", ", line);
    append(out, ", ", rest);
    return out;
}

}  // namespace

std::string readable_address(std::string_view stored) {
    const auto text = trim(stored);
    if (text.find(':') == std::string_view::npos) return std::string(text);
    std::string out;
    for (auto one : split(text, '|')) {
        const std::string a = coded_address(trim(one));
        if (a.empty()) continue;
        bool seen = false;
        for (auto prev : split(out, ';'))
            seen = seen || trim(prev) == a;
        if (!seen) append(out, "; ", a);
    }
    return out;
}

std::string readable_addresses(const std::vector<std::string_view>& stored) {
    std::vector<std::string> seen;
    std::string out;
    for (auto s : stored) {
        const std::string joined = readable_address(s);
        for (auto one : split(joined, ';')) {
            std::string a(trim(one));
            if (a.empty() || std::find(seen.begin(), seen.end(), a) != seen.end()) continue;
            append(out, "; ", a);
            seen.push_back(std::move(a));
        }
    }
    return out;
}

}  // namespace meridora::txexport
