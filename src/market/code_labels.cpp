#include "market/code_labels.hpp"

#include "export/cells.hpp"

#include <cctype>
#include <utility>

namespace meridora::market {

namespace {

// The codes a valuer filters and compares by; the rest read well enough split.
constexpr std::pair<std::string_view, std::string_view> KNOWN[] = {
    {"sprzedazwolnorynkowa", "Wolny rynek"},
    {"przetargnieograniczony", "Przetarg nieograniczony"},
    {"przetargograniczony", "Przetarg ograniczony"},
    {"sprzedazbezprzetargowa", "Sprzedaż bezprzetargowa"},
    {"lokalmieszkalny", "Lokal mieszkalny"},
    {"lokaluzytkowy", "Lokal użytkowy"},
    {"garaz", "Garaż"},
    {"rynekwtorny", "Rynek wtórny"},
    {"wtorny", "Rynek wtórny"},
    {"rynekpierwotny", "Rynek pierwotny"},
    {"pierwotny", "Rynek pierwotny"},
};

std::string_view trimmed(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

std::string code_label(std::string_view code) {
    code = trimmed(code);
    std::string key(code);
    for (char& c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [known, label] : KNOWN)
        if (key == known) return std::string(label);
    std::string out = txexport::humanize_coded_value(txexport::Value(code));
    // "Sprzedaz Wolnorynkowa" reads as a sentence: the later words start small.
    for (std::size_t i = 1; i < out.size(); ++i)
        if (out[i - 1] == ' ' && out[i] >= 'A' && out[i] <= 'Z' && !(i + 1 < out.size() && out[i + 1] >= 'A' && out[i + 1] <= 'Z'))
            out[i] = static_cast<char>(out[i] - 'A' + 'a');
    return out;
}

}  // namespace meridora::market
