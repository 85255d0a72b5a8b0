#include "market/code_labels.hpp"

#include "core/sqlite.hpp"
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

namespace {

// Every distinct piece of a coded column (lists are joined with ";" or "|").
void add_codes(sql::Db& db, const char* sql_text, std::map<std::string, std::string>& out) {
    try {
        auto st = db.prepare(sql_text);
        while (st.step()) {
            if (st.is_null(0)) continue;
            const std::string text = st.column_text(0);
            std::size_t start = 0;
            for (std::size_t i = 0; i <= text.size(); ++i) {
                if (i < text.size() && text[i] != ';' && text[i] != '|') continue;
                const std::string_view piece = trim(std::string_view(text).substr(start, i - start));
                start = i + 1;
                if (!piece.empty()) out.try_emplace(ascii_lower(piece), code_label(piece));
            }
        }
    } catch (const sql::Error&) {
        // A package without this table or column has no such codes.
    }
}

}  // namespace

PackageCodes read_package_codes(const std::string& path) {
    PackageCodes codes;
    codes.path = path;
    sql::Db db(path, sql::Db::Mode::ReadOnly);
    add_codes(db, "SELECT DISTINCT tran_rodzaj_trans FROM transakcje_dzialki", codes.kinds);
    add_codes(db, "SELECT DISTINCT tran_rodzaj_trans FROM transakcje_budynki", codes.kinds);
    add_codes(db, "SELECT DISTINCT tran_rodzaj_trans FROM transakcje_lokale", codes.kinds);
    add_codes(db, "SELECT DISTINCT lok_funkcja FROM transakcje_lokale", codes.functions);
    return codes;
}

}  // namespace meridora::market
