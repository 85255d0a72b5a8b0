/*
 * Linear lookups of group labels and indices by key, and the SQL text that identifies a
 * transaction row.
 */
#include "core/groups.hpp"

#include "core/sqlite.hpp"

namespace meridora {

std::string_view group_label(std::string_view key) {
    for (const auto& g : GROUP_LABELS)
        if (g.key == key) return g.label;
    return {};
}

std::optional<Group> group_from_key(std::string_view key) {
    for (std::size_t g = 0; g < GROUP_KEYS.size(); ++g)
        if (GROUP_KEYS[g] == key) return static_cast<Group>(g);
    return std::nullopt;
}

// A row of transakcje_lokale with no identifier and gid 7 gets transakcje_lokale:7.
std::string txid_sql(std::string_view table) {
    return "COALESCE(tran_lokalny_id_iip, " + sql::quote_literal(std::string(table) + ":") +
           " || CAST(gid AS TEXT))";
}

}  // namespace meridora
