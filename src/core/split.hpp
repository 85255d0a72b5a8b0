#pragma once
// Classification of a county package into three groups and the split into
// three filtered packages.

#include "core/progress.hpp"
#include "core/stats.hpp"
#include "core/tx_notes.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace meridora {

namespace sql {
class Db;
}

using TxidSet = std::set<std::string>;

struct AuditRow {
    std::string txid;
    std::string has_unbuilt;  // "tak" / "nie"
    std::string has_built;
    std::string has_local;
    std::int64_t count_dzialki = 0;
    std::int64_t count_budynki = 0;
    std::int64_t count_lokale = 0;
    std::string group_key;
    std::string group_label;
    TxNotes notes = {};  // what the reading decided for it (notes_text), often nothing
    bool operator==(const AuditRow&) const = default;
};

struct Classification {
    std::map<std::string, TxidSet> groups;  // group key -> identifiers
    std::vector<AuditRow> audit_rows;       // ascending by txid (byte order)
    std::int64_t older_versions = 0;        // transactions whose older versions were set aside
};

struct SplitOutput {
    std::string group_key;
    std::string path;
    TxidSet txids;
    StatsRecord stats;
};

struct SplitResult {
    std::vector<SplitOutput> outputs;  // group order
    std::vector<AuditRow> audit_rows;
    std::int64_t older_versions = 0;  // transactions whose older versions were set aside
};

// The summary's line before the count of transactions with older versions.
inline constexpr const char* OLDER_VERSIONS_LINE = "  transakcje z pominiętymi starszymi wersjami: ";

void ensure_valid_input(const std::string& path);
bool table_exists(sql::Db& db, const std::string& table_name);
Classification build_transaction_groups(const std::string& source_path);
void apply_filter_to_copy(const std::string& source_path, const std::string& target_path,
                          const TxidSet& keep_txids);
std::string derive_county_prefix(const std::string& source_path);
// The three group packages `split_gpkg` writes for `source_path`, in group order.
std::array<std::string, 3> split_output_paths(const std::string& source_path);
// `progress` hears the stages (reading, each group file written) from the
// calling thread or the split's helper thread, never two at once.
SplitResult split_gpkg(const std::string& source_path, const ProgressFn& progress = {});

}  // namespace meridora
