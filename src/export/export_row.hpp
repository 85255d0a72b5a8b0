#pragma once
// The column sets of the three group sheets and the row of one transaction.

#include "core/tx_notes.hpp"
#include "core/units.hpp"
#include "export/areas.hpp"
#include "export/cells.hpp"
#include "export/rows.hpp"
#include "places/names.hpp"

#include <array>
#include <map>
#include <optional>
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
    TxNotes notes;  // what building the row decided (area units, shares, unreadable areas)
    // The cell under `title`; empty for a title the group lacks.
    const Cell& cell(std::string_view title) const;
};

// The names of one transaction's gminas and precincts.
places::SpatialNames collect_spatial_names(const TxRows& rows, const GminaTable& gmina_lookup,
                                           const places::ObrebMap& obreb_lookup);

// The areas behind a transaction's unit prices, unrounded, in square metres;
// `deduped` holds its de-duplicated component rows. Building areas exist
// only for the built-up groups, premises areas only for premises.
struct TransactionAreas {
    std::optional<double> ground, building, premises;
    UnitCounts ground_units{};  // how the units of the values behind `ground` were decided
    TxNotes notes;              // area units, unreadable areas, shares
};
TransactionAreas transaction_areas(std::string_view txid, const TxRows& deduped, std::string_view group_key,
                                   bool values_in_m2);
// Whether any stored outline of a transaction was read only once mended, and
// whether any could not be read at all (that item alone lost its map area).
struct GeometryNote {
    bool repaired = false, unreadable = false;
    void add(const Value& geometry);
    // Adds what it found to a transaction's notes ("uszkodzona geometria", "naprawiona geometria").
    void add_to(TxNotes& notes) const;
};
// Over the parcels' and buildings' outlines (premises' are never measured).
GeometryNote geometry_note(const TxRows& rows);
GeometryNote geometry_note(const Rows& rows);

// The de-duplicated component rows of a transaction.
TxRows dedupe_transaction_rows(const TxRows& rows);
// The transaction price of the sheets: 0 when absent, unreadable or zero.
double transaction_price(const TransactionHeader& header);
// The same of the stored price: a number, a decimal or Polish text; nothing
// is 0, and any other value throws the split's message.
double transaction_price(const Value& stored);
// A unit price as the sheets show it: rounded to the grosz; none without an area or with an area of 0.
std::optional<double> price_per_m2(double price, const std::optional<double>& area);

// `date`: the transaction's date as the package's reader found it (empty
// when it has none); without it, its first row with a readable date gives it.
ExportRow build_transaction_export_row(std::string_view txid, const TxRows& tx_rows,
                                       std::string_view group_key, const GminaTable& gmina_lookup,
                                       const places::ObrebMap& obreb_lookup, bool values_in_m2,
                                       std::optional<std::string_view> date = std::nullopt);

}  // namespace meridora::txexport
