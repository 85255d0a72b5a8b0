#pragma once
// The transaction workbook: gathering every transaction of a package into
// export rows by group, and writing the five styled sheets.

#include "core/progress.hpp"
#include "core/split.hpp"
#include "export/export_row.hpp"
#include "places/names.hpp"

#include <xlsxwriter.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace meridora::txexport {

struct GroupSummary {
    std::int64_t count = 0;
    double total_price = 0.0;
    std::int64_t undated = 0;  // of `count`, those without a readable date
    // Of `count`, those with an outline that could not be read (that item lost
    // its map area), and those with one read only once mended.
    std::int64_t unreadable_geometry = 0, repaired_geometry = 0;
    std::int64_t implausible = 0;   // of `undated`, those whose dates were implausible
    std::int64_t from_instant = 0;  // of the dated, those dated from a time with a zone
    std::int64_t older_versions = 0;  // of `count`, those whose older versions were set aside
    bool operator==(const GroupSummary&) const = default;
};

// Group key to its count and price sum, for the three groups.
using ExportSummary = std::map<std::string, GroupSummary>;

struct GroupedExport {
    std::map<std::string, std::vector<ExportRow>> rows_by_group;  // ascending txid within a group
    std::vector<AuditRow> audit_rows;
};

GroupedExport build_grouped_transaction_export(const std::string& source_path,
                                               const places::HttpGet& http = {});

// Column widths, frozen header, auto-filter over A1 to the last used cell and
// the header row height. Cell formats are given as the cells are written.
void style_xlsx_sheet(lxw_worksheet* sheet, const std::vector<std::string_view>& titles,
                      std::uint32_t last_row);

// The width of a column by its title.
double column_width(std::string_view title);

// `progress` hears which stage runs: reading the package, the precinct names,
// the rows written into the sheets (of all rows) and the saving of the file.
// Its calls never overlap, though they may come from different threads.
ExportSummary export_grouped_transactions_xlsx(const std::string& source_path, const std::string& output_path,
                                               const places::HttpGet& http = {}, const ProgressFn& progress = {});

}  // namespace meridora::txexport
