#pragma once
// The column sets of the three group sheets and the row of one transaction.

#include "core/units.hpp"
#include "export/rows.hpp"
#include "places/names.hpp"

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace meridora::txexport {

// A cell: empty, text (possibly multi-line) or number.
using Cell = std::variant<std::monostate, std::string, double>;

// Group key to its sheet's column titles in order (22, 30 and 39 columns).
extern const std::map<std::string_view, std::vector<std::string_view>> GROUP_XLSX_COLUMNS;
const std::vector<std::string_view>& group_columns(std::string_view group_key);

// The seven columns whose numbers show as "#,##0.00".
bool is_money_or_area_column(std::string_view title);

// A transaction's component rows by table, in TRANSACTION_TABLES order:
// parcels, buildings, premises.
struct TxRows {
    Rows dzialki;
    Rows budynki;
    Rows lokale;
};

// One row of a group sheet: cells in the order of the group's columns.
struct ExportRow {
    std::string_view group_key;
    std::vector<Cell> cells;
    // The cell under `title`; empty for a title the group lacks.
    const Cell& cell(std::string_view title) const;
};

// The names of one transaction's gminas and precincts.
places::SpatialNames collect_spatial_names(const TxRows& rows, const GminaTable& gmina_lookup,
                                           const places::ObrebMap& obreb_lookup);

ExportRow build_transaction_export_row(std::string_view txid, const TxRows& tx_rows,
                                       std::string_view group_key, const GminaTable& gmina_lookup,
                                       const places::ObrebMap& obreb_lookup, bool values_in_m2);

}  // namespace meridora::txexport
