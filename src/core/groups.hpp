#pragma once
// The RCN transaction tables, the transaction identifier and the three groups.

#include <array>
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

// The label of a group key; empty for an unknown key.
std::string_view group_label(std::string_view key);

// SQL expression of the transaction identifier of a row of `table`:
// COALESCE(tran_lokalny_id_iip, 'table' || ':' || CAST(gid AS TEXT)).
std::string txid_sql(std::string_view table);

}  // namespace meridora
