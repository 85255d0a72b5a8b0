#pragma once
// The unit tables shipped as resources: voivodeships with counties, and gminas.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace meridora {

// The two arrays as read from "teryt_powiaty.json".
struct UnitTable {
    nlohmann::json voivodeships = nlohmann::json::array();
    nlohmann::json counties = nlohmann::json::array();
};

// Gmina code ("123401_1") to name.
using GminaTable = std::unordered_map<std::string, std::string>;

UnitTable load_local_teryt_database();
GminaTable load_local_gmina_database();

// The text value of `key` in a JSON object; nothing when absent or not a text.
std::optional<std::string> json_text(const nlohmann::json& record, const char* key);

// The first county whose "code" is the text `code`; codes stored as numbers never match.
const nlohmann::json* find_county(const UnitTable& table, const std::string& code);

// Counties of one voivodeship in file order.
std::vector<const nlohmann::json*> counties_of(const UnitTable& table, const std::string& voiv_code);

// Runs of exactly four digits with no digit on either side, in text order:
// the county codes a file or folder name may hold.
std::vector<std::string_view> four_digit_runs(std::string_view text);

// `name` without a leading "powiat " in any letter case (a county's name as
// the unit table writes it, "powiat kłodzki", against "Kłodzki").
std::string_view strip_powiat(std::string_view name);

}  // namespace meridora
