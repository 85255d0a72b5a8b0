#include "market/code_labels.hpp"

#include "core/text.hpp"
#include "export/cells.hpp"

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

}  // namespace

std::string code_label(std::string_view code) {
    code = trim(code);
    const std::string key = ascii_lower(code);
    for (const auto& [known, label] : KNOWN)
        if (key == known) return std::string(label);
    std::string out = txexport::humanize_coded_value(txexport::Value(code));
    // "Sprzedaz Wolnorynkowa" reads as a sentence: the later words start small.
    // An acronym ("PKP") keeps its capitals.
    auto capital = [&out](std::size_t i) { return i < out.size() && out[i] >= 'A' && out[i] <= 'Z'; };
    for (std::size_t i = 1; i < out.size(); ++i)
        if (out[i - 1] == ' ' && capital(i) && !capital(i + 1)) out[i] = static_cast<char>(out[i] - 'A' + 'a');
    return out;
}

}  // namespace meridora::market
