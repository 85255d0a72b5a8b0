#pragma once
// The steps the split is built from: one read of the package that classifies
// every row (also used by the transaction export), and group packages made by
// deleting the other rows from a work copy, compacted and renamed into place.
// split.* decides which way each package is written and runs the steps;
// fresh_output.* is the other way, writing only the kept rows into a new file.

#include "core/txid_index.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meridora::sql {
class Db;
}

namespace meridora::split_engine {

struct ClassifiedPackage {
    std::array<bool, 3> present{};                 // per transaction table
    std::vector<std::string_view> txids;           // the index's keys, first-seen order
    std::vector<std::array<std::int64_t, 3>> counts;  // rows per table, per transaction
    std::vector<std::uint8_t> group;               // index into GROUP_KEYS, per transaction
    std::array<std::int64_t, 3> group_rows{};      // rows of every table, per group
    TxidIndex index;  // txid -> position
};

// Reads the identifiers (and land uses) of every row once.
ClassifiedPackage classify(const std::string& source_path);

// SQL over a parcel row: 1 when its land use marks built-up land, else 0.
std::string built_use_sql();

// Fills a ClassifiedPackage from rows met table by table (parcels, then
// buildings, then premises); for a reader that needs the rows anyway.
class Classifier {
public:
    explicit Classifier(ClassifiedPackage& cp) : cp_(cp) {}
    // The transaction number of a row's identifier; `built_use` counts for parcels only.
    std::uint32_t add(std::size_t table, std::string_view txid, bool built_use);
    // Sets each transaction's group, once every row was added.
    void finish();

private:
    ClassifiedPackage& cp_;
    std::vector<bool> built_use_;
    std::string_view last_txid_;  // a key of cp_.index
    std::uint32_t last_tx_ = 0;
    bool have_last_ = false;
};

// Decides for a row identifier whether it stays; a NULL identifier arrives
// as nullopt.
using KeepRow = std::function<bool(std::optional<std::string_view> txid)>;

// Makes `meridora_keep_row(txid)` callable in SQL on `db`, answering with
// `keep`, which must outlive the connection's use of it.
void register_keep_row(sql::Db& db, const KeepRow& keep);

// Work file: a writable byte copy of `source` under a temporary name beside `like`.
std::filesystem::path make_work_copy(const std::filesystem::path& source, const std::filesystem::path& like);

// True when a write-ahead log beside the package holds pages that a byte
// copy of the main file would miss.
bool has_write_ahead_log(const std::filesystem::path& source);

// A private copy of what SQLite shows for `source` at one moment (write-ahead
// log included), made through the backup interface without changing the
// source; under a temporary name beside `like`.
std::filesystem::path make_snapshot(const std::filesystem::path& source, const std::filesystem::path& like);

// Deletes, in `work`, every row of the present transaction tables that
// `keep` refuses; the package's own triggers run for each row.
void delete_rows(const std::filesystem::path& work, const KeepRow& keep);

// Compacts `work` into `target` (through a temporary file and a rename) with
// the permission bits of `perms_from`.
void write_compacted(const std::filesystem::path& work, const std::filesystem::path& target,
                     const std::filesystem::path& perms_from);

// Gives a complete temporary output the permission bits of `perms_from` and
// renames it to `target`, durably.
void publish_output(const std::filesystem::path& part, const std::filesystem::path& target,
                    const std::filesystem::path& perms_from);

// Removes a file if it exists, ignoring errors (clean-up paths).
void remove_quietly(const std::filesystem::path& p);

}  // namespace meridora::split_engine
