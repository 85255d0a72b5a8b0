/*
 * Loads the two unit tables from JSON resources and answers look-ups on them. Each loader checks
 * that the file exists, parses it, takes out the arrays it needs and throws if one is empty, so
 * callers get a filled array or an exception. The look-ups scan the arrays in order and return
 * pointers into the table they were given. The two name helpers work on text alone and return
 * views of their argument.
 */
#include "core/units.hpp"

#include "core/folders.hpp"
#include "core/text.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;
using nlohmann::json;

namespace meridora {

namespace {

json read_json_object(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Nie można odczytać pliku: " + path_text(path));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The tables are UTF-8 without a byte-order mark; the JSON parser would
    // skip one silently, so it is refused here.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        throw std::runtime_error("Nieprawidłowy plik JSON (znacznik BOM na początku): " + path_text(path));
    // Malformed JSON throws the parser's own exception, which passes through to the loader's
    // caller.
    json doc = json::parse(text);
    if (!doc.is_object()) throw std::runtime_error("Plik JSON nie zawiera obiektu: " + path_text(path));
    return doc;
}

// Returns a copy. A missing key and a value of another type both become an empty array, which the
// loaders then report as a bad structure.
json array_member(const json& doc, const char* key) {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_array()) return json::array();
    return *it;
}

// With the error_code overload a failed file query reads as false instead of throwing, so the
// loader can give its own message.
bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

}  // namespace

UnitTable load_local_teryt_database() {
    fs::path path = resource_path("teryt_powiaty.json");
    if (!is_regular(path)) throw std::runtime_error("Nie znaleziono lokalnej bazy TERYT: " + path_text(path));
    json doc = read_json_object(path);
    UnitTable table{array_member(doc, "voivodeships"), array_member(doc, "counties")};
    if (table.voivodeships.empty() || table.counties.empty())
        throw std::runtime_error("Lokalna baza TERYT jest pusta albo ma nieprawidłową strukturę.");
    return table;
}

GminaTable load_local_gmina_database() {
    fs::path path = resource_path("teryt_gminy.json");
    if (!is_regular(path))
        throw std::runtime_error("Nie znaleziono lokalnej bazy gmin TERYT: " + path_text(path));
    json doc = read_json_object(path);
    json gminas = array_member(doc, "gminas");
    if (gminas.empty())
        throw std::runtime_error("Lokalna baza gmin TERYT jest pusta albo ma nieprawidłową strukturę.");
    GminaTable table;
    for (const auto& rec : gminas) {
        auto code = json_text(rec, "code");
        if (!code || code->empty()) continue;
        // A repeated code keeps the last name, and a record without a text name is stored with an
        // empty one.
        table[*code] = json_text(rec, "name").value_or("");
    }
    return table;
}

std::optional<std::string> json_text(const json& record, const char* key) {
    if (!record.is_object()) return std::nullopt;
    auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The pointer leads into `table` and is valid only while its array lives unchanged. A record
// without a text code compares as an empty optional, so it does not match even an empty `code`.
const json* find_county(const UnitTable& table, const std::string& code) {
    for (const auto& c : table.counties)
        if (json_text(c, "code") == code) return &c;
    return nullptr;
}

// The pointers have the same lifetime limit as in find_county; no match gives an empty list.
std::vector<const json*> counties_of(const UnitTable& table, const std::string& voiv_code) {
    std::vector<const json*> out;
    for (const auto& c : table.counties)
        if (json_text(c, "voiv_code") == voiv_code) out.push_back(&c);
    return out;
}

std::vector<std::string_view> four_digit_runs(std::string_view text) {
    std::vector<std::string_view> runs;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9')
            ++j;
        // The whole run is measured before its length is tested, so "0201_12345" yields "0201" and
        // no part of the longer number.
        if (j - i == 4) runs.push_back(text.substr(i, 4));
        i = j;
    }
    return runs;
}

// A name that is just the prefix gives an empty view.
std::string_view strip_powiat(std::string_view name) {
    constexpr std::string_view prefix = "powiat ";
    if (name.size() >= prefix.size() && ascii_lower(name.substr(0, prefix.size())) == prefix)
        return name.substr(prefix.size());
    return name;
}

}  // namespace meridora
