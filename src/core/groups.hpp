#pragma once
// The RCN transaction tables, the transaction identifier and the three groups.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace meridora {

inline constexpr std::array<std::string_view, 3> TRANSACTION_TABLES = {
    "transakcje_dzialki", "transakcje_budynki", "transakcje_lokale"};

// The three transaction groups, always handled in this order.
inline constexpr std::array<std::string_view, 3> GROUP_KEYS = {"niezabudowane", "zabudowane_bez_lokali",
                                                                "lokalowe"};

struct GroupLabel {
    std::string_view key;
    std::string_view label;
};

// Group labels; "kontrola" labels only the classification-control view.
inline constexpr std::array<GroupLabel, 4> GROUP_LABELS = {{
    {"niezabudowane", "Niezabudowane"},
    {"zabudowane_bez_lokali", "Zabudowane bez lokali"},
    {"lokalowe", "Lokalowe"},
    {"kontrola", "Kontrola klasyfikacji"},
}};
static_assert(GROUP_LABELS[0].key == GROUP_KEYS[0] && GROUP_LABELS[1].key == GROUP_KEYS[1] &&
              GROUP_LABELS[2].key == GROUP_KEYS[2]);

// The label of a group key; empty for an unknown key.
std::string_view group_label(std::string_view key);

// The three groups in code, in the order of GROUP_KEYS.
enum class Group : std::uint8_t { niezabudowane, zabudowane_bez_lokali, lokalowe };

constexpr std::string_view group_key(Group g) {
    return GROUP_KEYS[static_cast<std::size_t>(g)];
}
constexpr std::string_view group_label(Group g) {
    return GROUP_LABELS[static_cast<std::size_t>(g)].label;
}
// The group of a key; nullopt for an unknown key (and for "kontrola").
std::optional<Group> group_from_key(std::string_view key);

// SQL expression of the transaction identifier of a row of `table`:
// COALESCE(tran_lokalny_id_iip, 'table' || ':' || CAST(gid AS TEXT)).
std::string txid_sql(std::string_view table);

}  // namespace meridora
