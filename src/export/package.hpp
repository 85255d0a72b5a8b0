#pragma once
// Reading a county package for the export: the split's classification, the
// component rows of the three transaction tables grouped by transaction, and
// the package-wide inputs (gmina names, precinct names, ground-area unit).

#include "core/progress.hpp"
#include "core/split.hpp"
#include "core/classify_and_copy.hpp"
#include "core/units.hpp"
#include "export/export_row.hpp"
#include "places/names.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace meridora::txexport {

struct PackageData {
    // Transaction numbers index cp.txids, cp.counts and cp.group.
    split_engine::ClassifiedPackage cp;
    // Transaction numbers by ascending txid (byte order); in a read of one group, of the
    // group's transactions only.
    std::vector<std::uint32_t> order;

    // Per table: the rows of transaction t are rows[first[t]] .. rows[first[t + 1] - 1],
    // in package order; of a transaction in several versions, only the newest version's rows.
    std::vector<RowArena> arenas;
    std::array<std::vector<std::uint32_t>, 3> first;
    std::array<std::vector<Row>, 3> rows;

    GminaTable gmina_lookup;
    places::ObrebMap obreb_lookup;
    // The ground-area unit most of the package's decided values have: the unit
    // of the values neither their map area nor their form decides.
    bool values_in_m2 = true;
    // Rows whose outline was read only once mended, or not at all: without
    // any, no transaction needs its outlines looked at again.
    std::int64_t defective_geometries = 0;

    TxRows rows_of(std::uint32_t tx) const;
    // The same into `out`, whose room is kept from one transaction to the next.
    void rows_of(std::uint32_t tx, TxRows& out) const;
    AuditRow audit_row(std::uint32_t tx) const;
    // The text of "Data transakcji" of a transaction (what its rows are sorted by).
    const std::string& date_text(std::uint32_t tx) const { return dates[tx]; }
    // Per transaction: the date of its first row with a readable date, in table then package
    // order; empty when it has none.
    std::vector<std::string> dates;
    // Per transaction: DATE_FROM_INSTANT when its date came from a time with a
    // zone, DATE_IMPLAUSIBLE when a row's date was judged implausible.
    std::vector<std::uint8_t> date_notes;
    // What reading a transaction decided before its rows were built (older versions set aside).
    TxNotes notes_of(std::uint32_t tx) const { return cp.notes[tx]; }
};

// What to read besides the identifiers and the classification's input.
struct ReadOptions {
    std::vector<Col> columns;     // empty: every column the workbook uses
    bool precinct_names = true;   // collect and resolve the precinct names
    // Only this group's transactions (a split group number) read in full: the
    // tables that decide membership are read for their identifiers first, and
    // rows of other transactions are then left in SQLite. The other groups'
    // transactions may be missing or classified from part of their rows, and
    // have neither rows nor dates; the ground-area values of every row still
    // count for the package's unit.
    std::optional<std::uint8_t> group;
};

// Checks the source, loads the gmina table, classifies, reads only the columns
// the export uses (building outlines are measured as they are read and their
// blobs dropped) and resolves the precinct names. `progress` hears of the
// reading and of the precinct names.
PackageData read_package(const std::string& source_path, const places::HttpGet& http = {},
                         const ProgressFn& progress = {}, const ReadOptions& options = {});

}  // namespace meridora::txexport
