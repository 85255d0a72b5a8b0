#pragma once
// The unit tables shipped as resources: voivodeships with counties, and gminas.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <unordered_map>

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

}  // namespace meridora
