#pragma once
// Reading a county package for the export: the component rows of the three
// transaction tables indexed by transaction, the classification, and the
// package-wide inputs (gmina names, precinct names, ground-area unit).

#include "core/split.hpp"
#include "core/units.hpp"
#include "export/export_row.hpp"
#include "places/names.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace meridora::txexport {

struct IndexedRow {
    std::string_view txid;
    Row row;
};

// The rows of one table, kept compact, with an index sorted by txid (rows of
// one transaction keep their package order).
struct TableRows {
    RowArena arena;
    std::vector<IndexedRow> index;
};

struct PackageData {
    std::array<TableRows, 3> tables;  // TRANSACTION_TABLES order
    Classification classification;
    GminaTable gmina_lookup;
    places::ObrebMap obreb_lookup;
    bool values_in_m2 = true;

    TxRows rows_of(std::string_view txid) const;
};

// Only the columns the export uses are read; building outlines are measured
// as they are read and their blobs dropped.
PackageData read_package(const std::string& source_path, const places::HttpGet& http = {});

// Reads the component rows of the present transaction tables of an open package.
void read_transaction_tables(const std::string& source_path, std::array<TableRows, 3>& tables);

}  // namespace meridora::txexport
