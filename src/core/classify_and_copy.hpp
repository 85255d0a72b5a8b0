#pragma once
// The steps the split is built from: one read of the package that classifies
// every row (also used by the transaction export), and group packages made by
// deleting the other rows from a work copy, compacted and renamed into place.
// split.* decides which way each package is written and runs the steps;
// fresh_output.* is the other way, writing only the kept rows into a new file.

#include "core/tx_notes.hpp"
#include "core/txid_index.hpp"

#include <array>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meridora {
class PackageReadLock;
}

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
    // Per transaction: what its reading decided (older versions set aside, ...).
    std::vector<TxNotes> notes;
    // Per transaction: the version key (version_key) of its newest version;
    // empty when no row carried a version.
    std::vector<std::int64_t> newest_version;

    // Per transaction table: the transaction of each row by its row number,
    // row_tx[t][rowid - row_tx_first[t]] (NO_TX: none), so that a reader can
    // tell a row's group without decoding its identifier. Empty when the
    // table's row numbers are too sparse for a table or cannot be named.
    static constexpr std::uint32_t NO_TX = 0xFFFFFFFFu;
    std::array<std::string, 3> rowid_name;  // "_rowid_", "rowid" or "oid": one no column hides
    std::array<std::int64_t, 3> row_tx_first{};
    std::array<std::vector<std::uint32_t>, 3> row_tx;
    // The transaction of a row, or NO_TX; only for a table with row_tx.
    std::uint32_t tx_of_row(std::size_t table, std::int64_t rowid) const {
        const auto& v = row_tx[table];
        const auto i = static_cast<std::uint64_t>(rowid - row_tx_first[table]);
        return i < v.size() ? v[i] : NO_TX;
    }
};

// Per transaction, as the statistics read a package: the earliest readable
// date among its rows and the highest price of its dated rows (empty and 0
// when none of its rows has a readable date), and what the date rule did:
// DATE_IMPLAUSIBLE when a row's date was judged implausible, DATE_FROM_INSTANT
// when a dated row's date came from a time with a zone.
struct DatesAndPrices {
    std::vector<std::string> first_date;
    std::vector<double> top_price;
    std::vector<std::uint8_t> date_notes;
};

// Reads the identifiers (and land uses) of every row once; with `dates`, the
// dates and prices too, from the same read. With `moment`, the file opened
// must be the moment's, or PackageReplaced is thrown (so for every `moment`
// below).
ClassifiedPackage classify(const std::string& source_path, DatesAndPrices* dates = nullptr,
                           const PackageReadLock* moment = nullptr);

// SQL over a parcel row: 1 when its land use marks built-up land, else 0.
std::string built_use_sql();

// A row's `tran_wersja_id` as a number that orders versions as date-times:
// milliseconds from 1970 of "YYYY-MM-DD[THH:MM[:SS[.fff]]][Z|±HH[:MM]]" (a
// time without a zone as written). A row without a version, or with one no
// date-time can be read from, has NO_VERSION, older than any other.
inline constexpr std::int64_t NO_VERSION = INT64_MIN;
std::int64_t version_key(std::string_view stored);

// The column of the version, where a transaction table has one.
inline constexpr std::string_view VERSION_COLUMN = "tran_wersja_id";

// Fills a ClassifiedPackage from rows met table by table (parcels, then
// buildings, then premises); for a reader that needs the rows anyway.
// Where a transaction's rows carry several versions, only the rows of the
// newest classify it; every row is still counted and belongs to it.
class Classifier {
public:
    // borrow_texts: the identifiers given to add() stay as long as `cp`, which keeps them
    // uncopied.
    explicit Classifier(ClassifiedPackage& cp, bool borrow_texts = false) : cp_(cp), borrow_(borrow_texts) {}
    // The transaction number of a row's identifier; `built_use` counts for parcels only.
    std::uint32_t add(std::size_t table, std::string_view txid, bool built_use, std::int64_t version = NO_VERSION);
    // The same for a reader that numbered the transactions itself, in the order this
    // numbers them (first seen, 0, 1, 2, ...), into cp.index: `tx` is the row's number there.
    void add_numbered(std::size_t table, std::uint32_t tx, bool built_use, std::int64_t version = NO_VERSION);
    // Room for `n` transactions, so that the per-transaction lists do not grow on the way.
    void reserve(std::size_t n);
    // Sets each transaction's group, once every row was added; nothing is added after it.
    void finish();
    // Of the row added last: whether it belongs to an older version than its
    // transaction's newest so far, and whether it began a newer one.
    bool last_older() const { return last_older_; }
    bool last_newer() const { return last_newer_; }

private:
    void meet(std::uint32_t n, std::int64_t version);  // the row's transaction, new or met before
    void count(std::size_t table, bool built_use, std::int64_t version);
    ClassifiedPackage& cp_;
    bool borrow_ = false;
    // Per transaction, of its newest version so far: bits 0-2 its tables, bit 3 built-up land use.
    std::vector<std::uint8_t> newest_has_;
    std::vector<std::int64_t> newest_;
    bool versions_ = false;  // some row carried a version
    bool last_older_ = false, last_newer_ = false;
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
std::filesystem::path make_work_copy(const std::filesystem::path& source, const std::filesystem::path& like,
                                     const PackageReadLock* moment = nullptr);

// True when a write-ahead log beside the package holds pages that a byte
// copy of the main file would miss.
bool has_write_ahead_log(const std::filesystem::path& source);

// A private copy of what SQLite shows on `from` (write-ahead log included),
// made through the backup interface without changing the source; under a
// temporary name beside `like`. On a connection inside a read transaction it
// is that transaction's moment.
std::filesystem::path make_snapshot(sql::Db& from, const std::filesystem::path& like);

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
